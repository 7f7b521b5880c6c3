#pragma once
#include <source_location>
#include <string_view>

namespace platform {

// Writes the message and where it was raised to standard error and ends the process at
// once with 101: nothing unwinds, no exit hook runs, no lock is left for another thread.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace platform
