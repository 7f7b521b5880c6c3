#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/result.hpp"

namespace platform {

// One admitted page call, as its plugin receives it.
struct InvokeRequest {
  std::string command;    // "plugin:<key>|<operation>"
  std::string plugin;     // <key>
  std::string operation;  // <operation>
  Json args;              // the call's arguments (an object)
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
  Admission admission;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  // The registered name: the key of its page commands.
  virtual std::string_view name() const = 0;
  // Runs while the application is built, in registration order, with the configuration's
  // JSON under the plugin's key (null when none). An error fails the build.
  virtual Result<void> init(AppHandle& app, const Json& settings) {
    (void)app; (void)settings;
    return {};
  }
  // Runs on a worker. Nothing means the plugin has no such operation.
  virtual std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) {
    (void)app; (void)request;
    return std::nullopt;
  }
  // After a window's creation and before it is first shown, on the main thread (the
  // window-state plugin restores the placement here).
  virtual void on_window_created(AppHandle& app, const Window& window) { (void)app; (void)window; }
  // When the event loop has ended, before the process ends; not after a fatal error.
  virtual void on_exit(AppHandle& app) { (void)app; }
};

}  // namespace platform
