#pragma once
// Opening a path below a folder held open, as a checked path must be opened: in one kernel
// step where the kernel can (openat2), else name by name with openat, and either way meeting
// no symbolic link, no ".." and nothing above the folder. A path check resolves the links
// first (by its own rules); what is opened afterwards is then exactly what was checked, or
// nothing when a link took a name's place in between.
#include <sys/stat.h>

#include <string_view>

#include "platform/unique_fd.hpp"

namespace platform {

struct Opened {
  UniqueFd fd;
  struct stat st {};  // of what was opened
  int error = 0;      // the errno value when nothing was opened
  explicit operator bool() const { return static_cast<bool>(fd); }
};

// `rest`: names joined by single "/", none empty, "." or ".." (EINVAL otherwise). `flags`
// as for open(2), without O_NOFOLLOW. A symbolic link on the way, or as the last name, is
// ELOOP (EEXIST under O_CREAT | O_EXCL, as the kernel says), with O_PATH too.
Opened open_beneath(int folder, std::string_view rest, int flags, mode_t mode = 0);

// An absolute path without links, "." or "..", opened as a folder (O_PATH) to open below.
Opened open_folder(std::string_view absolute);

}  // namespace platform
