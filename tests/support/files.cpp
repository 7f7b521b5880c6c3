#include "support/files.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vessel_test {
namespace fs = std::filesystem;

namespace {
// The process's own temporary folder, read before any test points TMPDIR elsewhere: a folder
// made while some UserFolders is in place must not end up inside it and vanish with it.
const fs::path kTempBase = fs::temp_directory_path();
}  // namespace

TempDir::TempDir() {
  std::string pattern = (kTempBase / "vessel-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  // Canonical: the folders are compared with paths the program resolved.
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

UserFolders::UserFolders(std::string identifier) : identifier_(std::move(identifier)) {
  for (const char* dir : {"home/Downloads", "tmp", "config", "data", "run", "outside"})
    fs::create_directories(*this / dir);
  ::chmod(runtime().c_str(), 0700);
  const std::map<std::string, std::string> env = {{"HOME", *this / "home"},
                                                  {"TMPDIR", *this / "tmp"},
                                                  {"XDG_CONFIG_HOME", config()},
                                                  {"XDG_DATA_HOME", data()},
                                                  {"XDG_RUNTIME_DIR", runtime()}};
  for (const auto& [name, value] : env) {
    const char* old = ::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

UserFolders::~UserFolders() {
  for (const auto& [name, value] : saved_env_) {
    // Only what still points into these folders: a later UserFolders (or the test) set the rest.
    const char* now = ::getenv(name.c_str());
    if (!now || std::string(now).rfind(root() + "/", 0) != 0) continue;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

bool file_exists(const fs::path& path) { return fs::exists(path); }

std::map<std::string, std::string> files_under(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) files["/" + item.path().lexically_relative(root).generic_string()] = read_file(item.path());
  }
  return files;
}

}  // namespace vessel_test
