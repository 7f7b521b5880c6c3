// without-openat2 ENOSYS|EPERM PROGRAM [ARGUMENTS...]: runs the program on a kernel that, as
// far as it and its children can tell, has no openat2: each call fails with that error.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "support/kernel/without_openat2.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: without-openat2 ENOSYS|EPERM PROGRAM [ARGUMENTS...]\n");
    return 2;
  }
  const std::string_view error = argv[1];
  if (error != "ENOSYS" && error != "EPERM") {
    std::fprintf(stderr, "without-openat2: %s is neither ENOSYS nor EPERM\n", argv[1]);
    return 2;
  }
  if (!vessel_test::refuse_openat2(error == "ENOSYS" ? ENOSYS : EPERM)) {
    std::fprintf(stderr, "without-openat2: cannot install the seccomp filter: %s\n", std::strerror(errno));
    return 1;
  }
  ::execv(argv[2], argv + 2);
  std::fprintf(stderr, "without-openat2: cannot start %s: %s\n", argv[2], std::strerror(errno));
  return 127;
}
