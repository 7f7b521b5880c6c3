// The file-system plugin: the page's granted file operations, each behind the path check,
// and the run-time scope that the save dialog feeds.
#include "platform/plugins/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/page_call.hpp"
#include "platform/permissions.hpp"
#include "platform/unique_fd.hpp"

namespace platform {
namespace {
namespace stdfs = std::filesystem;

bool has_wildcard(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

Error sys_error(std::string_view what, const std::string& path, int err) {
  return Error(std::string(what) + " " + path + ": " + std::strerror(err));
}

using Fd = UniqueFd;

struct OpenFile {
  std::string path;
  std::mutex mutex;  // one write at a time per handle
  Fd fd;
  OpenFile(std::string p, int fd) : path(std::move(p)), fd(fd) {}
};

struct LineReader {
  std::mutex mutex;
  std::ifstream in;
};

Result<void> write_all(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return sys_error("cannot write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return sys_error("cannot open", path, errno);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Error("cannot read " + path);
  return bytes.str();
}

Result<std::string> bytes_arg(const ArgReader& args) {
  const Json* data = args.member("data");
  if (!data || !data->is_string()) return ArgReader::invalid("data", "Base64 text");
  auto bytes = base64_decode(data->get_ref<const std::string&>());
  if (!bytes) return ArgReader::invalid("data", "Base64 text");
  return std::move(*bytes);
}

Result<std::uint64_t> rid_arg(const ArgReader& args) { return args.unsigned_number("rid", "a resource id"); }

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
  if (const Json* mode = options.member("mode")) {
    if (!mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777) return ArgReader::invalid("mode", "a file mode");
    out.mode = static_cast<mode_t>(mode->get<std::uint64_t>());
  }
  return out;
}

// Opens the checked path. The check resolved every link on the way, so a link that shows up
// at the last component afterwards is refused instead of followed.
Result<int> open_checked(const std::string& path, int flags, mode_t mode) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return sys_error("cannot open", path, errno);
  return fd;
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

  // The path check with this run-time scope: the resolved path, or "forbidden path: <path>".
  Result<std::string> check(const Admission& admission, const FolderResolver& folders, std::string_view path) const {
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
      if (candidate && *candidate == stdfs::weakly_canonical(file, ec).string() && !ec) return candidate;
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

Result<Json> read_dir(const std::string& path) {
  std::error_code ec;
  stdfs::directory_iterator it(path, ec);
  if (ec) return Error("cannot read the folder " + path + ": " + ec.message());
  Json entries = Json::array();
  for (const auto& entry : it) {
    std::error_code e;
    const bool link = entry.is_symlink(e);
    entries.push_back({{"name", entry.path().filename().string()},
                       {"isDirectory", !link && entry.is_directory(e)},
                       {"isFile", !link && entry.is_regular_file(e)},
                       {"isSymlink", link}});
  }
  return entries;
}

Result<Json> make_dir(const std::string& path, const ArgReader& options) {
  auto recursive = options.boolean("recursive", false);
  if (!recursive) return recursive.error();
  mode_t mode = 0777;
  if (const Json* m = options.member("mode")) {
    if (!m->is_number_unsigned() || m->get<std::uint64_t>() > 07777) return ArgReader::invalid("mode", "a file mode");
    mode = static_cast<mode_t>(m->get<std::uint64_t>());
  }
  if (*recursive) {
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) return Error("cannot create the folder " + path + ": " + ec.message());
    return Json(nullptr);
  }
  if (::mkdir(path.c_str(), mode) != 0) return sys_error("cannot create the folder", path, errno);
  return Json(nullptr);
}

Result<Json> write_file(const std::string& path, const ArgReader& args) {
  auto bytes = bytes_arg(args);
  if (!bytes) return bytes.error();
  auto options = write_options(args.nested("options"), /*create=*/true, /*truncate=*/true);
  if (!options) return options.error();
  auto fd = open_checked(path, O_WRONLY | options->flags, options->mode);
  if (!fd) return fd.error();
  Fd file(*fd);
  auto written = write_all(file.get(), *bytes, path);
  if (!written) return written.error();
  // A full disk may only show when the data reaches it: report that, not success.
  if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) return sys_error("cannot write", path, errno);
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

// An operation on a path, once it passed the check; `f(path, args)` answers.
template <class F>
Command on_path(std::string name, F f) {
  return command(std::move(name), path_arg, [f](Call& call, std::string& given) -> Result<Json> {
    auto path = call.app.state<FsState>().check(call.request.admission, page_call::app_folders(call.app), given);
    if (!path) return path.error();
    return f(call.app.state<FsState>(), *path, ArgReader(call.request.args));
  });
}

Result<Json> read_file(const std::string& path, bool as_text) {
  auto bytes = read_all(path);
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
                std::string line;
                if (!std::getline(reader->in, line)) {
                  const bool failed = reader->in.bad();
                  state.drop_reader(rid);
                  if (failed) return Error("cannot read the file");
                  return Json(nullptr);  // the end: the page's iterator stops
                }
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return Json(std::move(line));
              }),
      on_path("exists",
              [](FsState&, const std::string& path, const ArgReader&) -> Result<Json> {
                std::error_code ec;
                return Json(stdfs::exists(path, ec));
              }),
      on_path("mkdir",
              [](FsState&, const std::string& path, const ArgReader& args) {
                return make_dir(path, args.nested("options"));
              }),
      on_path("read_dir", [](FsState&, const std::string& path, const ArgReader&) { return read_dir(path); }),
      on_path("read_file", [](FsState&, const std::string& path, const ArgReader&) { return read_file(path, false); }),
      on_path("read_text_file",
              [](FsState&, const std::string& path, const ArgReader&) { return read_file(path, true); }),
      on_path("read_text_file_lines",
              [](FsState& state, const std::string& path, const ArgReader&) -> Result<Json> {
                auto reader = std::make_shared<LineReader>();
                reader->in.open(path, std::ios::binary);
                if (!reader->in) return sys_error("cannot open", path, errno);
                return Json(state.add_reader(std::move(reader)));
              }),
      on_path("open",
              [](FsState& state, const std::string& path, const ArgReader& args) -> Result<Json> {
                WriteOptions w;
                auto flags = open_flags(args.nested("options"), w);
                if (!flags) return flags.error();
                auto fd = open_checked(path, *flags, w.mode);
                if (!fd) return fd.error();
                return Json(state.add_file(std::make_shared<OpenFile>(path, *fd)));
              }),
      on_path("write_file",
              [](FsState&, const std::string& path, const ArgReader& args) { return write_file(path, args); }),
  };
};

}  // namespace

bool allow_file(const AppHandle& app, std::string path) {
  FsState* state = app.try_state<FsState>();
  return state && state->allow(std::move(path));
}

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform
