// The file-system plugin: the page's granted file operations, each behind the path check,
// and the run-time scope that the save dialog feeds.
#include "platform/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#include "common/page_call.hpp"
#include "platform/open_beneath.hpp"
#include "platform/permissions.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {
namespace stdfs = std::filesystem;

bool has_wildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

Error sys_error(std::string_view what, const std::string& path, int err) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

struct OpenFile {
  std::string path;
  std::mutex mutex;  // one write at a time per handle
  UniqueFd fd;
  OpenFile(std::string p, int fd) : path(std::move(p)), fd(fd) {}
};

// The lines of an open file, read ahead in blocks.
class LineReader {
 public:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}

  // The next line without its "\n"; nothing at the end; an error when reading failed.
  Result<std::optional<std::string>> next() {
    for (;;) {
      const auto newline = buffer_.find('\n', start_);
      if (newline != std::string::npos || ended_) {
        if (newline == std::string::npos && start_ == buffer_.size()) return std::optional<std::string>();
        const auto end = newline == std::string::npos ? buffer_.size() : newline;
        std::string line = buffer_.substr(start_, end - start_);
        start_ = newline == std::string::npos ? buffer_.size() : newline + 1;
        return std::optional<std::string>(std::move(line));
      }
      buffer_.erase(0, start_);
      start_ = 0;
      char block[65536];
      const ssize_t n = ::read(fd_.get(), block, sizeof block);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("cannot read the file");
      ended_ = n == 0;
      buffer_.append(block, static_cast<std::size_t>(n));
    }
  }

  std::mutex mutex;

 private:
  UniqueFd fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

// 0, or the errno value of the write that failed.
int write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view data, const std::string& path) {
  if (const int err = write_fully(fd, data)) return sys_error("cannot write", path, err);
  return {};
}

// A full disk may only show when the data reaches it: that is a failed write, not success.
int synced(int fd) { return ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS ? errno : 0; }

Result<std::string> read_all(int fd, const std::string& path) {
  std::string bytes;
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error("cannot read " + path);
    if (n == 0) return bytes;
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

Result<std::string> bytes_arg(const ArgReader& args) {
  const Json* data = args.member("data");
  if (!data || !data->is_string()) return ArgReader::invalid("data", "Base64 text");
  auto bytes = base64_decode(data->get_ref<const std::string&>());
  if (!bytes) return ArgReader::invalid("data", "Base64 text");
  return std::move(*bytes);
}

Result<std::uint64_t> rid_arg(const ArgReader& args) { return args.unsigned_number("rid", "a resource id"); }

// A mode that the page asks for, without the setuid, setgid and sticky bits.
Result<mode_t> page_mode(const ArgReader& options, mode_t fallback) {
  const Json* mode = options.member("mode");
  if (!mode) return fallback;
  if (!mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777) return ArgReader::invalid("mode", "a file mode");
  return static_cast<mode_t>(mode->get<std::uint64_t>() & 0777);
}

// File-creation flags and mode from {append, create, createNew, truncate, mode}.
struct WriteOptions {
  int flags = 0;
  mode_t mode = 0666;
};

Result<WriteOptions> write_options(const ArgReader& options, bool create_default, bool truncate_default) {
  WriteOptions out;
  auto append = options.boolean("append", false);
  auto create = options.boolean("create", create_default);
  auto create_new = options.boolean("createNew", false);
  auto truncate = options.boolean("truncate", truncate_default && !(append && *append));
  for (const auto* r : {&append, &create, &create_new, &truncate})
    if (!*r) return r->error();
  if (*append) out.flags |= O_APPEND;
  if (*create || *create_new) out.flags |= O_CREAT;
  if (*create_new) out.flags |= O_EXCL;
  if (*truncate) out.flags |= O_TRUNC;
  auto mode = page_mode(options, out.mode);
  if (!mode) return mode.error();
  out.mode = *mode;
  return out;
}

// Opens what the check admitted: the folder of the scope entry that admitted it, then the
// checked path below that folder, following no link (the check resolved them all).
Opened open_checked(const CheckedPath& path, int flags, mode_t mode = 0) {
  Opened root = open_folder(path.root);
  if (!root) return root;
  return open_beneath(root.fd.get(), path.rest, flags, mode);
}

// The folder that holds the checked file, opened the same way, and the file's name in it.
struct Parent {
  Opened folder;
  std::string name;
};

Parent open_parent(const CheckedPath& path) {
  const auto slash = path.rest.rfind('/');
  Parent parent{open_folder(path.root), path.rest.substr(slash == std::string::npos ? 0 : slash + 1)};
  if (parent.folder && slash != std::string::npos)
    parent.folder = open_beneath(parent.folder.fd.get(), path.rest.substr(0, slash), O_PATH | O_DIRECTORY);
  return parent;
}

// The plugin's managed state: the run-time scope and the page's open resources.
class FsState {
 public:
  bool allow(std::string path) {
    if (path.empty() || path.front() != '/') return false;
    std::lock_guard lock(mutex_);
    if (std::find(chosen_.begin(), chosen_.end(), path) == chosen_.end()) chosen_.push_back(std::move(path));
    return true;
  }

  // The path check with this run-time scope, or "forbidden path: <path>".
  Result<CheckedPath> check(const Admission& admission, const FolderResolver& folders, std::string_view path) const {
    std::vector<std::string> chosen;
    {
      std::lock_guard lock(mutex_);
      chosen = chosen_;
    }
    // A chosen file enters the scope as a pattern; one whose name holds "*" or "?" would
    // match other files too, so it is checked on its own below.
    Scope exact;
    std::vector<std::string> wild;
    for (auto& file : chosen) {
      if (has_wildcard(file))
        wild.push_back(std::move(file));
      else
        exact.allow.push_back(Json{{"path", std::move(file)}});
    }
    auto checked = check_fs_path(admission, exact, folders, path);
    if (checked) return checked;
    for (const auto& file : wild) {
      std::string pattern = file;
      std::replace_if(pattern.begin(), pattern.end(), [](char c) { return c == '*'; }, '?');
      Scope one;
      one.allow.push_back(Json{{"path", pattern}});
      auto candidate = check_fs_path(admission, one, folders, path);
      std::error_code ec;
      if (candidate && candidate->path == stdfs::weakly_canonical(file, ec).string() && !ec) return candidate;
    }
    return checked;
  }

  std::uint64_t add_file(std::shared_ptr<OpenFile> file) {
    std::lock_guard lock(mutex_);
    files_.emplace(next_rid_, std::move(file));
    return next_rid_++;
  }
  std::uint64_t add_reader(std::shared_ptr<LineReader> reader) {
    std::lock_guard lock(mutex_);
    readers_.emplace(next_rid_, std::move(reader));
    return next_rid_++;
  }
  std::shared_ptr<OpenFile> file(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(rid);
    return it == files_.end() ? nullptr : it->second;
  }
  std::shared_ptr<LineReader> reader(std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = readers_.find(rid);
    return it == readers_.end() ? nullptr : it->second;
  }
  void drop_reader(std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    readers_.erase(rid);
  }
  void clear_resources() {
    std::lock_guard lock(mutex_);
    files_.clear();
    readers_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> chosen_;
  std::map<std::uint64_t, std::shared_ptr<OpenFile>> files_;
  std::map<std::uint64_t, std::shared_ptr<LineReader>> readers_;
  std::uint64_t next_rid_ = 1;
};

Error invalid_rid(std::uint64_t rid) { return Error("resource id " + std::to_string(rid) + " is invalid"); }

Result<Json> read_dir(const CheckedPath& path) {
  Opened folder = open_checked(path, O_RDONLY | O_DIRECTORY);
  if (!folder) return Error("cannot read the folder " + path.path + ": " + std::strerror(folder.error));
  DIR* listing = ::fdopendir(folder.fd.get());
  if (!listing) return Error("cannot read the folder " + path.path + ": " + std::strerror(errno));
  folder.fd.release();  // the listing owns it now
  Json entries = Json::array();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    entries.push_back({{"name", std::string(name)},
                       {"isDirectory", type == DT_DIR},
                       {"isFile", type == DT_REG},
                       {"isSymlink", type == DT_LNK}});
  }
  ::closedir(listing);
  return entries;
}

Result<Json> make_dir(const CheckedPath& path, const ArgReader& options) {
  auto recursive = options.boolean("recursive", false);
  if (!recursive) return recursive.error();
  auto mode = page_mode(options, 0777);
  if (!mode) return mode.error();
  auto refused = [&](int err) { return sys_error("cannot create the folder", path.path, err); };
  if (*recursive) {
    Opened at = open_folder(path.root);
    std::size_t start = 0;
    while (at && start < path.rest.size()) {
      auto slash = path.rest.find('/', start);
      if (slash == std::string::npos) slash = path.rest.size();
      const std::string name = path.rest.substr(start, slash - start);
      start = slash + 1;
      if (::mkdirat(at.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return refused(errno);
      at = open_beneath(at.fd.get(), name, O_PATH | O_DIRECTORY);
    }
    if (!at) return refused(at.error);
    return Json(nullptr);
  }
  Parent parent = open_parent(path);
  if (!parent.folder) return refused(parent.folder.error);
  if (::mkdirat(parent.folder.fd.get(), parent.name.c_str(), *mode) != 0) return refused(errno);
  return Json(nullptr);
}

std::string random_letters(std::size_t count) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += letters[random() % (sizeof letters - 1)];
  return out;
}

// Writes the whole file beside the old one and renames it over, so that a failed write
// leaves the old file as it was. The new file keeps the old one's owner (where this user
// may give it) and permissions; without an old file it gets the page's mode.
Result<Json> replace_file(const Parent& parent, const struct stat* old, std::string_view bytes, mode_t mode,
                          const std::string& path) {
  const int folder = parent.folder.fd.get();
  // ".<name>.XXXXXX" as the plugins' own files are replaced; a name too long for that gets
  // a short one.
  const std::string prefix = "." + (parent.name.size() + 8 <= NAME_MAX ? parent.name : std::string()) + ".";
  UniqueFd temp;
  std::string temp_name;
  for (int attempt = 0; attempt < 100 && !temp; ++attempt) {
    temp_name = prefix + random_letters(6);
    temp.reset(::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        old ? 0600 : mode));
    if (!temp && errno != EEXIST) return sys_error("cannot open", path, errno);
  }
  if (!temp) return sys_error("cannot open", path, EEXIST);

  int err = 0;
  if (old) {
    struct stat made {};
    if (::fstat(temp.get(), &made) == 0 && (made.st_uid != old->st_uid || made.st_gid != old->st_gid))
      (void)::fchown(temp.get(), old->st_uid, old->st_gid);  // refused to an ordinary user: it stays theirs
    // The permissions only: a write by anyone but an administrator clears the setuid and
    // setgid bits, so new content does not get them back.
    if (::fchmod(temp.get(), old->st_mode & 0777) != 0) err = errno;
  }
  if (err == 0) err = write_fully(temp.get(), bytes);
  if (err == 0) err = synced(temp.get());
  if (const int closed = temp.close(); closed != 0 && err == 0) err = closed;
  if (err == 0 && ::renameat(folder, temp_name.c_str(), folder, parent.name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(folder, temp_name.c_str(), 0);
    return sys_error("cannot write", path, err);
  }
  return Json(nullptr);
}

Result<Json> write_file(const CheckedPath& path, const ArgReader& args) {
  auto bytes = bytes_arg(args);
  if (!bytes) return bytes.error();
  auto options = write_options(args.nested("options"), /*create=*/true, /*truncate=*/true);
  if (!options) return options.error();
  const int flags = options->flags;
  // A whole new content for a regular file, or for a new one: written beside and renamed over.
  if ((flags & O_TRUNC) && !(flags & (O_APPEND | O_EXCL))) {
    Parent parent = open_parent(path);
    if (!parent.folder) return sys_error("cannot open", path.path, parent.folder.error);
    Opened old = open_beneath(parent.folder.fd.get(), parent.name, O_PATH);
    if (old && S_ISREG(old.st.st_mode)) {
      // Only a file that this user may write is replaced, as writing it in place would
      // need: a read-only file, a running program or an immutable file stays refused.
      old = open_beneath(parent.folder.fd.get(), parent.name, O_WRONLY | O_NONBLOCK);
      if (!old) return sys_error("cannot open", path.path, old.error);
      if (S_ISREG(old.st.st_mode)) return replace_file(parent, &old.st, *bytes, options->mode, path.path);
    } else if (!old && old.error == ENOENT && (flags & O_CREAT)) {
      return replace_file(parent, nullptr, *bytes, options->mode, path.path);
    }
    // Anything else (a FIFO, a device; a folder or an error, which fail below) in place.
  }
  Opened file = open_checked(path, O_WRONLY | flags, options->mode);
  if (!file) return sys_error("cannot open", path.path, file.error);
  auto written = write_all(file.fd.get(), *bytes, path.path);
  if (!written) return written.error();
  if (const int err = synced(file.fd.get())) return sys_error("cannot write", path.path, err);
  return Json(nullptr);
}

Result<int> open_flags(const ArgReader& options, WriteOptions& w) {
  auto read = options.boolean("read", false);
  auto write = options.boolean("write", false);
  if (!read) return read.error();
  if (!write) return write.error();
  auto wo = write_options(options, /*create=*/false, /*truncate=*/false);
  if (!wo) return wo.error();
  w = *wo;
  const bool writes = *write || (w.flags & O_APPEND);
  // Nothing asked for means reading, as a plain open does.
  const bool reads = *read || !writes;
  int access = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (!writes && (w.flags & (O_CREAT | O_TRUNC))) return Error("creating or truncating a file needs write access");
  return access | w.flags;
}

Result<std::string> path_arg(const ArgReader& args) { return args.string("path"); }

// An operation on a path, once it passed the check; `f(state, checked, args)` answers.
template <class F>
Command on_path(std::string name, F f) {
  return command(std::move(name), path_arg, [f](Call& call, std::string& given) -> Result<Json> {
    auto path = call.app.state<FsState>().check(call.request.admission, page_call::app_folders(call.app), given);
    if (!path) return path.error();
    return f(call.app.state<FsState>(), *path, ArgReader(call.request.args));
  });
}

Result<Json> read_file(const CheckedPath& path, bool as_text) {
  Opened file = open_checked(path, O_RDONLY);
  if (!file) return sys_error("cannot open", path.path, file.error);
  auto bytes = read_all(file.fd.get(), path.path);
  if (!bytes) return bytes.error();
  return Json(as_text ? std::move(*bytes) : base64_encode(*bytes));
}

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  const CommandTable& commands() const override { return table_; }

  Result<void> init(AppHandle& app, const Json& settings) override {
    (void)settings;
    app.manage<FsState>();
    return {};
  }

  void on_exit(AppHandle& app) override {
    if (auto* state = app.try_state<FsState>()) state->clear_resources();
  }

 private:
  // File work runs on the worker that serves the call; nothing here needs the main thread.
  CommandTable table_ = {
      // Operations on an open resource; its path was checked when it was opened.
      command("write", rid_arg,
              [](Call& call, std::uint64_t& rid) -> Result<Json> {
                auto file = call.app.state<FsState>().file(rid);
                if (!file) return invalid_rid(rid);
                auto bytes = bytes_arg(ArgReader(call.request.args));
                if (!bytes) return bytes.error();
                std::lock_guard lock(file->mutex);
                auto written = write_all(file->fd.get(), *bytes, file->path);
                if (!written) return written.error();
                return Json(bytes->size());
              }),
      command("read_text_file_lines_next", rid_arg,
              [](Call& call, std::uint64_t& rid) -> Result<Json> {
                FsState& state = call.app.state<FsState>();
                auto reader = state.reader(rid);
                if (!reader) return invalid_rid(rid);
                std::lock_guard lock(reader->mutex);
                auto line = reader->next();
                if (!line || !*line) {
                  state.drop_reader(rid);
                  if (!line) return line.error();
                  return Json(nullptr);  // the end: the page's iterator stops
                }
                std::string text = std::move(**line);
                if (!text.empty() && text.back() == '\r') text.pop_back();
                return Json(std::move(text));
              }),
      on_path("exists",
              [](FsState&, const CheckedPath& path, const ArgReader&) -> Result<Json> {
                return Json(static_cast<bool>(open_checked(path, O_PATH)));
              }),
      on_path("mkdir",
              [](FsState&, const CheckedPath& path, const ArgReader& args) {
                return make_dir(path, args.nested("options"));
              }),
      on_path("read_dir", [](FsState&, const CheckedPath& path, const ArgReader&) { return read_dir(path); }),
      on_path("read_file", [](FsState&, const CheckedPath& path, const ArgReader&) { return read_file(path, false); }),
      on_path("read_text_file",
              [](FsState&, const CheckedPath& path, const ArgReader&) { return read_file(path, true); }),
      on_path("read_text_file_lines",
              [](FsState& state, const CheckedPath& path, const ArgReader&) -> Result<Json> {
                Opened file = open_checked(path, O_RDONLY);
                if (!file) return sys_error("cannot open", path.path, file.error);
                return Json(state.add_reader(std::make_shared<LineReader>(std::move(file.fd))));
              }),
      on_path("open",
              [](FsState& state, const CheckedPath& path, const ArgReader& args) -> Result<Json> {
                WriteOptions w;
                auto flags = open_flags(args.nested("options"), w);
                if (!flags) return flags.error();
                Opened file = open_checked(path, *flags, w.mode);
                if (!file) return sys_error("cannot open", path.path, file.error);
                return Json(state.add_file(std::make_shared<OpenFile>(path.path, file.fd.release())));
              }),
      on_path("write_file",
              [](FsState&, const CheckedPath& path, const ArgReader& args) { return write_file(path, args); }),
  };
};

}  // namespace

bool allow_file(const AppHandle& app, std::string path) {
  FsState* state = app.try_state<FsState>();
  return state && state->allow(std::move(path));
}

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform
