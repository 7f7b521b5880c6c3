#pragma once
// The six plugins in a running application on the headless backend, with a user's folders
// laid out in a temporary tree and the program's kind of grants: opener addresses limited to
// http(s), fs writes to the five user folders, fs reads with no path scope of their own.
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/builder.hpp"
#include "platform/headless/headless_backend.hpp"

namespace plugins2_test {

// root/
//   home/            $HOME        home/Downloads  $DOWNLOAD
//   tmp/             $TEMP (TMPDIR)
//   config/ data/ run/  the XDG folders
//   outside/         none of the user folders
class UserFolders {
 public:
  UserFolders();
  ~UserFolders();
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;
  std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_env_;
};

class PluginsApp {
 public:
  PluginsApp();
  ~PluginsApp();
  PluginsApp(const PluginsApp&) = delete;
  PluginsApp& operator=(const PluginsApp&) = delete;

  // A call from the application's own page in window main: the answer's JSON text, or
  // "error: " and the refusal or error text.
  std::string call(const std::string& command, const platform::Json& args = platform::Json::object());
  platform::headless::HeadlessBackend& backend() { return *backend_; }
  const UserFolders& folders() const { return folders_; }

 private:
  UserFolders folders_;  // first: the application reads the environment it sets
  platform::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::AppHandle> app_;
  std::promise<void> ready_;
  std::thread main_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace plugins2_test
