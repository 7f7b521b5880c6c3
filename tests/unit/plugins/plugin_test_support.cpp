/*
 * Scaffolding for plugin tests that run a real application without a display. TempDir owns a
 * unique scratch directory, and XdgFolders creates data, config and runtime folders and points the
 * process-wide XDG variables at them. make_context turns AppOptions into the configuration and
 * permissions the builder expects. TestApp builds a headless backend, runs the app on its own
 * thread and blocks until setup hands back an AppHandle or the build fails. Tests then invoke
 * commands through the backend and end the app with stop, or read the failure with build_error.
 */
#include "plugin_test_support.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plugin_test {
namespace fs = std::filesystem;
using namespace platform;

// mkdtemp replaces the XXXXXX in place, which is why the pattern's own buffer is passed; failure
// throws.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "plugins-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing if removal fails.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The runtime folder is set to mode 0700 as the XDG rules require. setenv overwrites, and the
// variables stay set for the rest of the process.
XdgFolders::XdgFolders(std::string identifier) : identifier_(std::move(identifier)) {
  for (const auto& dir : {data(), config(), runtime()}) fs::create_directories(dir);
  ::chmod(runtime().c_str(), 0700);
  ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
}

// The product name and version are fixed. Each window label also serves as its title, and each
// allowed command gets one local grant limited to the window "main".
Context make_context(const AppOptions& options) {
  Context context;
  context.configuration.product_name = "probe";
  context.configuration.version = "1.0.0";
  context.configuration.identifier = options.identifier;
  for (const auto& label : options.windows) {
    WindowSpec spec;
    spec.label = label;
    spec.title = label;
    context.configuration.windows.push_back(spec);
  }
  context.configuration.plugins = options.plugin_settings;
  for (const auto& command : options.allowed_commands) {
    CommandGrant grant;
    grant.context = ExecutionContext::local;
    grant.window_patterns = {"main"};
    context.permissions.allowed[command].push_back(grant);
  }
  context.package_info.name = "probe";
  return context;
}

TestApp::TestApp(std::vector<std::unique_ptr<Plugin>> plugins, AppOptions options) {
  auto backend = platform::make_headless_backend();
  // The raw pointer is taken before the backend moves into the builder, which owns it from then
  // on.
  backend_ = backend.get();
  Builder builder(std::move(backend));
  for (auto& plugin : plugins) builder.plugin(std::move(plugin));

  // The promise is shared by the setup callback and the run task, so whichever comes first reports
  // either a live handle or nullptr.
  auto ready = std::make_shared<std::promise<std::unique_ptr<AppHandle>>>();
  auto ready_future = ready->get_future();
  builder.setup([ready](App& app) {
    ready->set_value(std::make_unique<AppHandle>(app.handle()));
    return Result<void>();
  });

  // The builder and context move into the task, which runs the whole app on thread_.
  std::packaged_task<Result<int>()> run(
      [builder = std::move(builder), context = make_context(options), ready]() mutable {
        auto outcome = builder.run_returning(std::move(context));
        if (!outcome) ready->set_value(nullptr);  // the build failed before setup
        return outcome;
      });
  outcome_ = run.get_future();
  thread_ = std::thread(std::move(run));
  // Blocks until setup runs or the build fails; on failure handle_ stays null.
  handle_ = ready_future.get();
}

TestApp::~TestApp() {
  // A failed build leaves no handle, so it only joins the thread.
  if (!stopped_ && handle_) (void)stop();
  if (thread_.joinable()) thread_.join();
}

std::string TestApp::build_error() {
  // For a failed build the thread ends by itself; a running app would block here until it exits.
  if (thread_.joinable()) thread_.join();
  stopped_ = true;
  auto outcome = outcome_.get();
  return outcome ? std::string() : outcome.error().message;
}

std::string TestApp::call(const std::string& command, const Json& args) {
  // The command runs as a page in the main window with a local origin, matching the grants
  // make_context gives.
  PageOrigin local{ExecutionContext::local, "vessel://localhost/index.html"};
  auto answer = backend_->invoke("main", "main", local, command, args.dump()).get();
  return answer.ok ? answer.body : "error: " + answer.body;
}

// Asks the app to exit with code and waits for run_returning's result.
int TestApp::stop(int code) {
  (void)handle_->exit(code);
  return wait();
}

int TestApp::wait() {
  stopped_ = true;
  thread_.join();
  auto outcome = outcome_.get();
  // -1 stands for a run that returned an error.
  return outcome ? *outcome : -1;
}

// A braced list cannot move unique_ptrs because its elements are const, so a single plugin is
// wrapped by hand.
std::vector<std::unique_ptr<Plugin>> plugins(std::unique_ptr<Plugin> one) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::move(one));
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  // Parent folders are created first so a state file can be placed before the app has made its
  // config folder.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool file_exists(const std::string& path) { return fs::exists(path); }

}  // namespace plugin_test
