#include "platform/fatal.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace platform {

void fatal(std::string_view message, std::source_location where) {
  std::string line(message);
  line += " (at ";
  line += where.file_name();
  line += ':';
  line += std::to_string(where.line());
  line += ")\n";
  // One write: no stdio buffering, nothing that could run exit hooks.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(101);
}

}  // namespace platform
