#pragma once
// A running application on the headless backend, on a thread of its own that is the loop's
// main thread, driven from the test's thread: calls through the bridge from the local page,
// then stop() or wait() for its end.
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/builder.hpp"
#include "platform/headless/headless_backend.hpp"
#include "support/files.hpp"

namespace vessel_test {

// A page of the application itself, in window `main`.
platform::PageOrigin local_page();
// Grants each command to local pages in window `main`.
void grant_local(platform::BridgePermissions& permissions, std::initializer_list<const char*> commands);

// The core's own test program: one visible window "main" and the core commands granted.
platform::Context probe_context();

struct AppOptions {
  std::string identifier = "org.example.velta";
  std::vector<std::string> windows;            // labels; each a default window
  std::vector<std::string> allowed_commands;   // granted to local pages in window "main"
  std::unordered_map<std::string, platform::Json> plugin_settings;
};

platform::Context make_context(const AppOptions& options);

class TestApp {
 public:
  using Assemble = std::function<void(platform::Builder&)>;
  using Setup = std::function<platform::Result<void>(platform::App&)>;

  // Builds and starts the application; returns once the setup hook ran (or the build failed).
  explicit TestApp(Assemble assemble = {}, Setup setup = {}, platform::Context context = probe_context());
  TestApp(std::vector<std::unique_ptr<platform::Plugin>> plugins, AppOptions options = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  bool started() const { return app_.has_value(); }
  platform::AppHandle& app() { return *app_; }
  platform::headless::HeadlessBackend& backend() { return *backend_; }

  // A bridge call from the local page in window `main`, as the page sends it.
  platform::IpcResponse invoke(const std::string& command, const std::string& args_json = "{}");
  // The same with arguments as JSON: the answer's body, or the error text prefixed with "error: ".
  std::string call(const std::string& command, const platform::Json& args = platform::Json::object());

  // Asks for exit with `code` (when the loop still runs) and waits for the end; the exit code,
  // or -1 after a failed build.
  int stop(int code = 0);
  // Waits for an end that something else asked for; as stop().
  int wait();
  // What run_returning gave, once the application ended.
  const platform::Result<int>& result();
  // The build's error when it failed.
  std::string build_error();

 private:
  platform::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::AppHandle> app_;
  std::promise<void> ready_;
  std::thread main_;
  std::optional<platform::Result<int>> result_;
};

std::vector<std::unique_ptr<platform::Plugin>> plugins(std::unique_ptr<platform::Plugin> one);

}  // namespace vessel_test
