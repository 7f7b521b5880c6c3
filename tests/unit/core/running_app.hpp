/*
 * Runs a whole application on the headless backend on a thread of its own, which serves as its
 * main thread, so tests can drive it from outside. The constructor hands the builder to that
 * thread and blocks until setup has run or the build has failed. The setup hook stores the app
 * handle; stop() asks the loop to exit and joins the thread. test_context() supplies one `main`
 * window and bridge grants for the local page, and call() invokes commands as that page.
 */
#pragma once
// A whole application on the headless backend, run on a thread of its own (its main thread),
// for tests that drive it from outside.
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/builder.hpp"
#include "platform/headless/headless_backend.hpp"

namespace vessel_test {

// A page of the application itself, in window `main`.
inline platform::PageOrigin local_page() { return {platform::ExecutionContext::local, "vessel://localhost/index.html"}; }

// Each command gets one grant, limited to the local context in window `main`; calling this again
// for the same command appends a further grant rather than replacing it.
inline void grant_local(platform::BridgePermissions& permissions, std::initializer_list<const char*> commands) {
  for (const char* command : commands) {
    platform::CommandGrant grant;
    grant.context = platform::ExecutionContext::local;
    grant.window_patterns = {"main"};
    permissions.allowed[command].push_back(grant);
  }
}

inline platform::Context test_context() {
  platform::Context context;
  context.configuration.product_name = "probe";
  context.configuration.version = "2.4.6";
  context.configuration.identifier = "org.vessel.probe";
  context.configuration.windows.push_back(platform::WindowSpec{});  // "main", visible
  grant_local(context.permissions, {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                                    "plugin:event|unlisten", "plugin:app|version", "plugin:app|name",
                                    "plugin:path|join", "plugin:window|title", "plugin:window|bogus",
                                    "plugin:webview|clear_all_browsing_data", "plugin:probe|echo",
                                    "plugin:probe|missing", "plugin:probe|throws", "plugin:nobody|call"});
  return context;
}

class RunningApp {
 public:
  using Assemble = std::function<void(platform::Builder&)>;
  using Setup = std::function<platform::Result<void>(platform::App&)>;

  explicit RunningApp(Assemble assemble = {}, Setup setup = {}, platform::Context context = test_context()) {
    auto backend = platform::make_headless_backend();
    // The raw pointer is taken before the backend is moved into the builder, so backend() and
    // call() can still reach it while the main thread runs the builder.
    backend_ = backend.get();
    platform::Builder builder(std::move(backend));
    if (assemble) assemble(builder);
    builder.setup([this, setup = std::move(setup)](platform::App& app) -> platform::Result<void> {
      // The handle is stored before the test's own setup runs, so built() is true whenever setup
      // was reached, whatever that setup returns.
      app_.emplace(app.handle());
      auto outcome = setup ? setup(app) : platform::Result<void>{};
      // Lets the waiting constructor go once setup has run.
      ready_.set_value();
      return outcome;
    });
    main_ = std::thread([this, builder = std::move(builder), context = std::move(context)]() mutable {
      auto outcome = builder.run_returning(std::move(context));
      result_.emplace(std::move(outcome));
      // When setup never ran, the promise is set here instead, so the constructor does not wait
      // forever; the check keeps it from being set a second time, which would throw.
      if (!app_) ready_.set_value();  // the build failed before setup
    });
    ready_.get_future().wait();
  }

  ~RunningApp() { stop(); }
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  // Ends the loop with `code` (when it still runs) and waits for run_returning.
  const platform::Result<int>& stop(int code = 0) {
    if (main_.joinable()) {
      // Without a handle the build failed and the thread ends by itself after run_returning, so it
      // is only joined.
      if (app_) (void)app_->exit(code);
      main_.join();
    }
    // The thread fills `result_` before it ends, so it is set after the join; later calls skip the
    // join and return the same result.
    return *result_;
  }

  bool built() const { return app_.has_value(); }
  platform::AppHandle& app() { return *app_; }
  platform::headless::HeadlessBackend& backend() { return *backend_; }

  // A bridge call from the local page in window `main`.
  platform::IpcResponse call(const std::string& command, const std::string& args_json = "{}") {
    // Blocks on the future until the bridge has answered.
    return backend_->invoke("main", "main", local_page(), command, args_json).get();
  }

 private:
  platform::headless::HeadlessBackend* backend_ = nullptr;
  std::optional<platform::AppHandle> app_;
  std::promise<void> ready_;
  std::thread main_;
  std::optional<platform::Result<int>> result_;
};

}  // namespace vessel_test
