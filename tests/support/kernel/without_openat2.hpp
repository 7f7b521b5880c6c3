#pragma once
// A kernel without openat2, as far as this process and its children can tell: a seccomp
// filter that answers every openat2 call with an error (ENOSYS as a kernel before 5.6 does,
// or EPERM as some container runtimes' filters do). It cannot be lifted again.
namespace vessel_test {

// True once the filter is in place; false (errno set) when the kernel refused it.
bool refuse_openat2(int error);

}  // namespace vessel_test
