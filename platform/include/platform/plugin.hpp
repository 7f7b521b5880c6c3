#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/commands.hpp"
#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/result.hpp"

namespace platform {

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
  // The page's operations, "plugin:<name>|<entry>"; handlers run on a worker unless an
  // entry says otherwise. The table lives as long as the plugin.
  virtual const CommandTable& commands() const {
    static const CommandTable none;
    return none;
  }
  // After a window's creation and before it is first shown, on the main thread (the
  // window-state plugin restores the placement here).
  virtual void on_window_created(AppHandle& app, const Window& window) { (void)app; (void)window; }
  // When the event loop has ended, before the process ends; not after a fatal error.
  virtual void on_exit(AppHandle& app) { (void)app; }
};

}  // namespace platform
