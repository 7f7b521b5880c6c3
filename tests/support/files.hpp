#pragma once
// Folders and files for tests: a temporary folder, a user's folders under one, whole files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vessel_test {

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A user's folders under one temporary root, set in the environment for the lifetime of the
// object (and restored after):
//   home/            $HOME        home/Downloads  $DOWNLOAD
//   tmp/             $TEMP (TMPDIR)
//   config/ data/ run/  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR
//   outside/         none of the user folders
class UserFolders {
 public:
  explicit UserFolders(std::string identifier = "org.example.velta");
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  std::string operator/(const std::string& relative) const { return root_.path() + "/" + relative; }
  const std::string& root() const { return root_.path(); }
  const std::string& identifier() const { return identifier_; }
  std::string data() const { return *this / "data"; }
  std::string config() const { return *this / "config"; }
  std::string runtime() const { return *this / "run"; }
  std::string app_data() const { return data() + "/" + identifier_; }
  std::string app_config() const { return config() + "/" + identifier_; }

 private:
  TempDir root_;
  std::string identifier_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

std::string read_file(const std::filesystem::path& path);
// Creates the parent folders first.
void write_file(const std::filesystem::path& path, const std::string& bytes);
bool file_exists(const std::filesystem::path& path);
// Every file under `root` by its path from there, as "/" + relative path.
std::map<std::string, std::string> files_under(const std::filesystem::path& root);

}  // namespace vessel_test
