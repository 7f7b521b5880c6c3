#include "paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace platform {

namespace {

// A variable that holds an absolute path; relative or empty values are to be ignored.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::string(value);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string home_folder() {
  if (auto home = absolute_env("HOME")) return without_trailing_slashes(*home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
    return without_trailing_slashes(pw->pw_dir);
  return "/";
}

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out != "/") out += '/';
  out += name;
  return out;
}

// The user folders file: lines `XDG_DOWNLOAD_DIR="$HOME/Downloads"`, each value "$HOME/..."
// or an absolute path, in double quotes with backslash escapes.
std::map<std::string, std::string> read_user_dirs(const std::string& file, const std::string& home) {
  std::map<std::string, std::string> dirs;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    auto eq = line.find('=', start);
    if (eq == std::string::npos || eq + 1 >= line.size() || line[eq + 1] != '"') continue;
    std::string name = line.substr(start, eq - start);
    std::string value;
    bool closed = false;
    for (std::size_t i = eq + 2; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        closed = true;
        break;
      } else {
        value += line[i];
      }
    }
    if (!closed) continue;
    if (value == "$HOME" || value.starts_with("$HOME/"))
      value = home + value.substr(5);
    else if (value.empty() || value.front() != '/')
      continue;
    dirs[name] = without_trailing_slashes(value);
  }
  return dirs;
}

bool is_private_folder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0777) == 0700;
}

// Without $XDG_RUNTIME_DIR: a folder only this user can enter, the same one for every
// process of the user so that copies of an application find each other. A name that
// someone else holds (or a link planted there) is never used; a fresh private folder
// takes its place.
std::string runtime_fallback() {
  const std::string path = "/tmp/vessel-runtime-" + std::to_string(::getuid());
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
      if ((st.st_mode & 0777) != 0700) ::chmod(path.c_str(), 0700);
      if (is_private_folder(path)) return path;
    }
  }
  std::string temp = path + "-XXXXXX";
  if (::mkdtemp(temp.data())) return temp;
  return path;
}

}  // namespace

AppPaths resolve_app_paths(std::string_view identifier) {
  AppPaths paths;
  paths.home = home_folder();

  const std::string data_home = without_trailing_slashes(
      absolute_env("XDG_DATA_HOME").value_or(join(join(paths.home, ".local"), "share")));
  const std::string config_home =
      without_trailing_slashes(absolute_env("XDG_CONFIG_HOME").value_or(join(paths.home, ".config")));

  auto user_dirs = read_user_dirs(join(config_home, "user-dirs.dirs"), paths.home);
  auto user_dir = [&](const char* name, const char* fallback) {
    auto it = user_dirs.find(name);
    return it != user_dirs.end() ? it->second : join(paths.home, fallback);
  };
  paths.download = user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  paths.desktop = user_dir("XDG_DESKTOP_DIR", "Desktop");
  paths.document = user_dir("XDG_DOCUMENTS_DIR", "Documents");
  paths.temp = without_trailing_slashes(absolute_env("TMPDIR").value_or("/tmp"));

  paths.app_data = join(data_home, identifier);
  paths.app_config = join(config_home, identifier);
  auto runtime = absolute_env("XDG_RUNTIME_DIR");
  paths.runtime = runtime ? without_trailing_slashes(*runtime) : runtime_fallback();
  return paths;
}

}  // namespace platform
