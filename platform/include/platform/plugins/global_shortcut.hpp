#pragma once
// The global-shortcut plugin: accelerator text, and system-wide key combinations with their
// handlers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform {

// "CmdOrCtrl+Shift+K" and the like: modifier words and one key, joined by "+". One token is
// a key alone, taken exactly as written; in longer texts each token is trimmed and compared
// without regard to case.
Result<Shortcut> parse_accelerator(std::string_view text);
// Every key `code` an accelerator can name: a backend must map each of them.
std::vector<std::string> accelerator_key_codes();

enum class ShortcutState { pressed, released };
using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, ShortcutState)>;

// The plugin's table of registered shortcuts. Registration and release run on the main
// thread (the shell's calls wait for it from elsewhere); the table's lock is never held while waiting, so
// a press arriving during a change cannot stall the main thread.
class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}

  // Recorded only when the system accepted the combination.
  Result<void> register_shortcut(const Shortcut& shortcut, ShortcutHandler handler);
  Result<void> unregister(const Shortcut& shortcut);
  // Every shortcut registered here; the table ends empty even when a release fails.
  Result<void> unregister_all();
  bool is_registered(const Shortcut& shortcut) const;

  // The same three changes for code that is on the main thread already (fatal elsewhere):
  // the page's operations get there without waiting.
  Result<void> register_here(const AppHandle& app, const Shortcut& shortcut, ShortcutHandler handler);
  Result<void> unregister_here(const AppHandle& app, const Shortcut& shortcut);
  Result<void> unregister_all_here(const AppHandle& app);

  // From the backend: calls the shortcut's handler, outside the lock.
  void dispatch(std::uint64_t shortcut_id, bool pressed);

 private:
  struct Entry {
    Shortcut shortcut;
    std::shared_ptr<ShortcutHandler> handler;
  };
  Result<AppHandle> app() const;
  Result<void> on_main(const std::function<Result<void>(AppHandle&)>& change);

  std::weak_ptr<AppCore> core_;  // weak: the state lives inside the core
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> table_;
};

// The plugin's state; fatal when the plugin is not registered.
GlobalShortcuts& global_shortcuts(const AppHandle& app);

// Registered as "global-shortcut".
std::unique_ptr<Plugin> make_global_shortcut_plugin();

}  // namespace platform
