#include "common/json_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform::plugin_files {
namespace fs = std::filesystem;

namespace {

Error sys_error(std::string what, const std::string& path, int err) {
  return Error(std::move(what) + " " + path + ": " + std::strerror(err));
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A link to the settings file stays a link: the new content goes to where it points.
std::string write_target(const std::string& path) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path target = fs::canonical(path, ec);
    if (!ec) return target.string();
  }
  return path;
}

}  // namespace

Result<Json> read_json_object(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error("cannot read " + path);
  Json value = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Error(path + " is not JSON");
  if (!value.is_object()) return Error(path + " does not hold a JSON object");
  return value;
}

std::string pretty_json(const Json& value) {
  // Strings set by the shell may carry broken UTF-8; replace those bytes instead of throwing.
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

Result<void> replace_file(const std::string& path_text, std::string_view contents) {
  const fs::path path(write_target(path_text));
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Error("cannot create folder " + folder.string() + ": " + ec.message());

  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return sys_error("cannot create a temporary file for", path.string(), errno);

  // Keep the old file's permissions; a new file gets the usual 0644.
  struct stat old {};
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  int err = 0;
  if (::fchmod(fd, mode) != 0 || !write_all(fd, contents) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    return sys_error("cannot write", path.string(), err);
  }
  // The rename itself is durable only once the folder is flushed; failing that is no error.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform::plugin_files
