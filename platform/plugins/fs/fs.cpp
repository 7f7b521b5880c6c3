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
using page_call::answer;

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

Result<std::string> bytes_arg(const Json& args) {
  const Json* data = page_call::member(args, "data");
  if (!data || !data->is_string()) return page_call::invalid("data", "Base64 text");
  auto bytes = base64_decode(data->get_ref<const std::string&>());
  if (!bytes) return page_call::invalid("data", "Base64 text");
  return std::move(*bytes);
}

Result<std::uint64_t> rid_arg(const Json& args) {
  const Json* rid = page_call::member(args, "rid");
  if (!rid || !rid->is_number_unsigned()) return page_call::invalid("rid", "a resource id");
  return rid->get<std::uint64_t>();
}

// File-creation flags and mode from {append, create, createNew, truncate, mode}.
struct WriteOptions {
  int flags = 0;
  mode_t mode = 0666;
};

Result<WriteOptions> write_options(const Json& options, bool create_default, bool truncate_default) {
  WriteOptions out;
  auto append = page_call::bool_arg(options, "append", false);
  auto create = page_call::bool_arg(options, "create", create_default);
  auto create_new = page_call::bool_arg(options, "createNew", false);
  auto truncate = page_call::bool_arg(options, "truncate", truncate_default && !(append && *append));
  for (const auto* r : {&append, &create, &create_new, &truncate})
    if (!*r) return r->error();
  if (*append) out.flags |= O_APPEND;
  if (*create || *create_new) out.flags |= O_CREAT;
  if (*create_new) out.flags |= O_EXCL;
  if (*truncate) out.flags |= O_TRUNC;
  if (const Json* mode = page_call::member(options, "mode")) {
    if (!mode->is_number_unsigned() || mode->get<std::uint64_t>() > 07777) return page_call::invalid("mode", "a file mode");
    out.mode = static_cast<mode_t>(mode->get<std::uint64_t>());
  }
  return out;
}

const Json& options_of(const Json& args) {
  static const Json none = Json::object();
  const Json* options = page_call::member(args, "options");
  return options && options->is_object() ? *options : none;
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

Result<Json> make_dir(const std::string& path, const Json& options) {
  auto recursive = page_call::bool_arg(options, "recursive", false);
  if (!recursive) return recursive.error();
  mode_t mode = 0777;
  if (const Json* m = page_call::member(options, "mode")) {
    if (!m->is_number_unsigned() || m->get<std::uint64_t>() > 07777) return page_call::invalid("mode", "a file mode");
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

Result<Json> write_file(const std::string& path, const Json& args) {
  auto bytes = bytes_arg(args);
  if (!bytes) return bytes.error();
  auto options = write_options(options_of(args), /*create=*/true, /*truncate=*/true);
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

Result<int> open_flags(const Json& options, WriteOptions& w) {
  auto read = page_call::bool_arg(options, "read", false);
  auto write = page_call::bool_arg(options, "write", false);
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

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }

  Result<void> init(AppHandle& app, const Json& settings) override {
    (void)settings;
    app.manage<FsState>();
    return {};
  }

  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    FsState& state = app.state<FsState>();
    const std::string& op = request.operation;
    const Json& args = request.args;

    // Operations on an open resource; its path was checked when it was opened.
    if (op == "write") {
      auto rid = rid_arg(args);
      if (!rid) return answer(rid.error());
      auto file = state.file(*rid);
      if (!file) return answer(invalid_rid(*rid));
      auto bytes = bytes_arg(args);
      if (!bytes) return answer(bytes.error());
      std::lock_guard lock(file->mutex);
      auto written = write_all(file->fd.get(), *bytes, file->path);
      if (!written) return answer(written.error());
      return answer(Json(bytes->size()));
    }
    if (op == "read_text_file_lines_next") {
      auto rid = rid_arg(args);
      if (!rid) return answer(rid.error());
      auto reader = state.reader(*rid);
      if (!reader) return answer(invalid_rid(*rid));
      std::lock_guard lock(reader->mutex);
      std::string line;
      if (!std::getline(reader->in, line)) {
        const bool failed = reader->in.bad();
        state.drop_reader(*rid);
        if (failed) return answer(Error("cannot read the file"));
        return answer(Json(nullptr));  // the end: the page's iterator stops
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return answer(Json(std::move(line)));
    }

    static const char* const kPathOperations[] = {"exists",        "mkdir",          "read_dir",
                                                  "read_file",     "read_text_file", "read_text_file_lines",
                                                  "open",          "write_file"};
    if (std::none_of(std::begin(kPathOperations), std::end(kPathOperations), [&](const char* o) { return op == o; }))
      return std::nullopt;

    auto given = page_call::string_arg(args, "path");
    if (!given) return answer(given.error());
    auto path = state.check(request.admission, page_call::app_folders(app), *given);
    if (!path) return answer(path.error());

    if (op == "exists") {
      std::error_code ec;
      return answer(Json(stdfs::exists(*path, ec)));
    }
    if (op == "mkdir") return answer(make_dir(*path, options_of(args)));
    if (op == "read_dir") return answer(read_dir(*path));
    if (op == "write_file") return answer(write_file(*path, args));
    if (op == "read_file" || op == "read_text_file") {
      auto bytes = read_all(*path);
      if (!bytes) return answer(bytes.error());
      return answer(Json(op == "read_file" ? base64_encode(*bytes) : std::move(*bytes)));
    }
    if (op == "read_text_file_lines") {
      auto reader = std::make_shared<LineReader>();
      reader->in.open(*path, std::ios::binary);
      if (!reader->in) return answer(sys_error("cannot open", *path, errno));
      return answer(Json(state.add_reader(std::move(reader))));
    }
    // open
    WriteOptions w;
    auto flags = open_flags(options_of(args), w);
    if (!flags) return answer(flags.error());
    auto fd = open_checked(*path, *flags, w.mode);
    if (!fd) return answer(fd.error());
    return answer(Json(state.add_file(std::make_shared<OpenFile>(*path, *fd))));
  }

  void on_exit(AppHandle& app) override {
    if (auto* state = app.try_state<FsState>()) state->clear_resources();
  }
};

}  // namespace

bool allow_file(const AppHandle& app, std::string path) {
  FsState* state = app.try_state<FsState>();
  return state && state->allow(std::move(path));
}

std::unique_ptr<Plugin> make_fs_plugin() { return std::make_unique<FsPlugin>(); }

}  // namespace platform
