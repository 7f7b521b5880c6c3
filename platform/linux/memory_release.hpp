#pragma once
// Memory that a large D-Bus message took while it was parsed, given back to the system once
// the message has been handled.

namespace platform::linux_backend {

// Any thread: returns the allocator's free memory to the system shortly, on the main context.
// Calls that come while one is pending join it.
void release_freed_memory_soon();

}  // namespace platform::linux_backend
