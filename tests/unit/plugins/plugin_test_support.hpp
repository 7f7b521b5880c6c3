#pragma once
// A running application on the headless backend, on a thread of its own that is the loop's
// main thread, with temporary XDG folders.
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/builder.hpp"
#include "platform/headless/headless_backend.hpp"

namespace plugin_test {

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

// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR under one temporary folder, set in the
// environment for the lifetime of the object.
class XdgFolders {
 public:
  explicit XdgFolders(std::string identifier = "org.example.velta");
  const std::string& identifier() const { return identifier_; }
  std::string data() const { return root_ / "data"; }
  std::string config() const { return root_ / "config"; }
  std::string runtime() const { return root_ / "runtime"; }
  std::string app_data() const { return data() + "/" + identifier_; }
  std::string app_config() const { return config() + "/" + identifier_; }

 private:
  TempDir root_;
  std::string identifier_;
};

struct AppOptions {
  std::string identifier = "org.example.velta";
  std::vector<std::string> windows;            // labels; each a default window
  std::vector<std::string> allowed_commands;   // granted to local pages in window "main"
  std::unordered_map<std::string, platform::Json> plugin_settings;
};

platform::Context make_context(const AppOptions& options);

class TestApp {
 public:
  // Builds and starts the application; returns once the setup hook ran (or the build failed).
  TestApp(std::vector<std::unique_ptr<platform::Plugin>> plugins, AppOptions options = {});
  ~TestApp();

  bool started() const { return handle_ != nullptr; }
  // The build's error when it failed.
  std::string build_error();
  platform::AppHandle& app() { return *handle_; }
  platform::headless::HeadlessBackend& backend() { return *backend_; }

  // A bridge call from a local page in window "main"; the answer's body, or the error text
  // prefixed with "error: ".
  std::string call(const std::string& command, const platform::Json& args = platform::Json::object());
  // Asks for exit and waits for the loop's end and the exit hooks; the exit code.
  int stop(int code = 0);
  // Waits for an end that something else asked for; the exit code, or -1 after a failed build.
  int wait();

 private:
  platform::headless::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<platform::AppHandle> handle_;
  std::thread thread_;
  std::future<platform::Result<int>> outcome_;
  bool stopped_ = false;
};

std::vector<std::unique_ptr<platform::Plugin>> plugins(std::unique_ptr<platform::Plugin> one);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

}  // namespace plugin_test
