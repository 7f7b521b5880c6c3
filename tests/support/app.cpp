/*
 * Runs a whole application on the headless backend in a thread of its own, for tests and fuzz
 * targets. The constructor blocks until setup has run or the build has failed; invoke then sends
 * calls as the local page of window "main". Destroying the app stops it and joins the thread.
 * Contexts here grant commands only to the local context and the "main" window pattern.
 */
#include "support/app.hpp"

namespace vessel_test {
using namespace platform;

PageOrigin local_page() { return {ExecutionContext::local, "vessel://localhost/index.html"}; }

// A command granted twice gets a second grant in its list, not a replacement.
void grant_local(BridgePermissions& permissions, std::initializer_list<const char*> commands) {
  for (const char* command : commands) {
    CommandGrant grant;
    grant.context = ExecutionContext::local;
    grant.window_patterns = {"main"};
    permissions.allowed[command].push_back(grant);
  }
}

Context probe_context() {
  Context context;
  context.configuration.product_name = "probe";
  context.configuration.version = "2.4.6";
  context.configuration.identifier = "org.vessel.probe";
  context.configuration.windows.push_back(WindowSpec{});  // "main", visible
  grant_local(context.permissions, {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                    "plugin:event|unlisten", "plugin:app|version", "plugin:app|name",
                                    "plugin:path|join", "plugin:window|title", "plugin:window|bogus",
                                    "plugin:webview|clear_all_browsing_data", "plugin:probe|echo",
                                    "plugin:probe|missing", "plugin:probe|throws", "plugin:nobody|call"});
  return context;
}

Context make_context(const AppOptions& options) {
  Context context;
  context.configuration.product_name = "probe";
  context.configuration.version = "1.0.0";
  context.configuration.identifier = options.identifier;
  // Each label is used as both the window's label and its title.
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

TestApp::TestApp(Assemble assemble, Setup setup, Context context) {
  // The builder takes ownership of the backend; backend_ is a borrowed pointer that lives as long
  // as the builder run.
  auto backend = std::make_unique<headless::HeadlessBackend>();
  backend_ = backend.get();
  Builder builder(std::move(backend));
  if (assemble) assemble(builder);
  // Setup runs on the main_ thread; ready_ is signalled after the user's setup returns, so the
  // constructor only returns once the handle and setup are in place.
  builder.setup([this, setup = std::move(setup)](App& app) -> Result<void> {
    app_.emplace(app.handle());
    auto outcome = setup ? setup(app) : Result<void>{};
    ready_.set_value();
    return outcome;
  });
  main_ = std::thread([this, builder = std::move(builder), context = std::move(context)]() mutable {
    auto outcome = builder.run_returning(std::move(context));
    result_.emplace(std::move(outcome));
    // Without this, a run that fails before setup would leave the constructor waiting forever;
    // app_ being set means ready_ was already signalled.
    if (!app_) ready_.set_value();  // the build failed before setup
  });
  ready_.get_future().wait();
}

TestApp::TestApp(std::vector<std::unique_ptr<Plugin>> plugins, AppOptions options)
    : TestApp(
          [plugins = std::make_shared<std::vector<std::unique_ptr<Plugin>>>(std::move(plugins))](Builder& builder) {
            for (auto& plugin : *plugins) builder.plugin(std::move(plugin));
          },
          {}, make_context(options)) {}

TestApp::~TestApp() { (void)stop(); }

IpcResponse TestApp::invoke(const std::string& command, const std::string& args_json) {
  // Blocks on the backend's future until the reply comes.
  return backend_->invoke("main", "main", local_page(), command, args_json).get();
}

std::string TestApp::call(const std::string& command, const Json& args) {
  auto answer = invoke(command, args.dump());
  return answer.ok ? answer.body : "error: " + answer.body;
}

int TestApp::stop(int code) {
  // Exit is only asked of a run that is still going and reached setup; otherwise this just waits
  // for the outcome.
  if (main_.joinable() && app_) (void)app_->exit(code);
  return wait();
}

int TestApp::wait() {
  const auto& outcome = result();
  // A failed build reads as -1.
  return outcome ? *outcome : -1;
}

const Result<int>& TestApp::result() {
  // The first call joins; result_ is set before the thread ends, so later calls read the stored
  // outcome.
  if (main_.joinable()) main_.join();
  return *result_;
}

std::string TestApp::build_error() {
  const auto& outcome = result();
  return outcome ? std::string() : outcome.error().message;
}

std::vector<std::unique_ptr<Plugin>> plugins(std::unique_ptr<Plugin> one) {
  std::vector<std::unique_ptr<Plugin>> out;
  out.push_back(std::move(one));
  return out;
}

}  // namespace vessel_test
