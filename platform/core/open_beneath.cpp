#include "platform/open_beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

namespace platform {
namespace {

// Set once the kernel said it has no openat2 (before 5.6); a seccomp filter's EPERM or an
// EINVAL may be about this one call, so those only send that call down the walk.
std::atomic<bool> no_openat2{false};

bool plain_names(std::string_view rest) {
  if (rest.empty() || rest.size() >= PATH_MAX || rest.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto slash = rest.find('/', start);
    if (slash == std::string_view::npos) slash = rest.size();
    const auto name = rest.substr(start, slash - start);
    if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) return false;
    start = slash + 1;
  }
  return true;
}

Opened failed(int error) {
  Opened out;
  out.error = error;
  return out;
}

Opened examined(int fd) {
  if (fd < 0) return failed(errno);
  Opened out;
  out.fd.reset(fd);
  if (::fstat(fd, &out.st) != 0) return failed(errno);
  // O_PATH opens a link that is the last name instead of refusing it.
  if (S_ISLNK(out.st.st_mode)) return failed(ELOOP);
  return out;
}

// The kernel resolves the whole rest below `folder` and refuses any link on the way.
// -1 with errno ENOSYS, EPERM or EINVAL when the walk should answer instead.
long by_openat2(int folder, const std::string& rest, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) == O_CREAT || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
  for (int attempt = 0;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, folder, rest.c_str(), &how, sizeof how);
    if (fd >= 0) return fd;
    // EAGAIN: the kernel asks for a retry when a rename raced its lookup.
    if (errno == EINTR || (errno == EAGAIN && attempt < 8)) continue;
    return -1;
  }
}

// The same, name by name: every name opened relative to the folder before it, none followed.
int by_walk(int folder, std::string_view rest, int flags, mode_t mode) {
  UniqueFd held;
  int at = folder;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      const int fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      struct stat st {};
      // O_DIRECTORY says ENOTDIR of a link; openat2 says ELOOP, as for every other link.
      if (fd < 0 && errno == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        errno = ELOOP;
      return fd;
    }
    rest.remove_prefix(slash + 1);
    UniqueFd next(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return -1;
    struct stat st {};
    if (::fstat(next.get(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
    held = std::move(next);
    at = held.get();
  }
}

}  // namespace

Opened open_beneath(int folder, std::string_view rest, int flags, mode_t mode) {
  if (!plain_names(rest) || (flags & O_NOFOLLOW)) return failed(EINVAL);
  const std::string path(rest);
  if (!no_openat2.load(std::memory_order_relaxed)) {
    const long fd = by_openat2(folder, path, flags, mode);
    if (fd >= 0) return examined(static_cast<int>(fd));
    if (errno == ENOSYS) no_openat2.store(true, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM && errno != EINVAL) return failed(errno);
  }
  return examined(by_walk(folder, rest, flags, mode));
}

Opened open_folder(std::string_view absolute) {
  if (absolute.empty() || absolute.front() != '/') return failed(EINVAL);
  Opened slash = examined(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (absolute == "/" || !slash) return slash;
  Opened folder = open_beneath(slash.fd.get(), absolute.substr(1), O_PATH | O_DIRECTORY);
  if (folder && !S_ISDIR(folder.st.st_mode)) return failed(ENOTDIR);
  return folder;
}

}  // namespace platform
