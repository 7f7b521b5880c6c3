#include "platform/plugins/global_shortcut.hpp"

#include "platform/fatal.hpp"

namespace platform {

Result<AppHandle> GlobalShortcuts::app() const {
  auto core = core_.lock();
  if (!core) return Error("the application has ended");
  return AppHandle(std::move(core));
}

// The check, the system call and the record all run in one main-thread task, so changes
// from several threads cannot interleave, and the lock is taken only briefly on the main
// thread itself.
Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  auto app = this->app();
  if (!app) return app.error();
  auto shared = std::make_shared<ShortcutHandler>(std::move(handler));
  Result<void> result;
  auto ran = app->run_on_main([&] {
    {
      std::lock_guard lock(mutex_);
      if (table_.count(shortcut.id())) {
        result = Error("shortcut " + shortcut.code + " is already registered");
        return;
      }
    }
    result = backend_of(*app).hotkey_register(shortcut);
    if (!result) return;
    std::lock_guard lock(mutex_);
    table_[shortcut.id()] = Entry{shortcut, shared};
  });
  if (!ran) return ran.error();
  return result;
}

Result<void> GlobalShortcuts::unregister(const Shortcut& shortcut) {
  auto app = this->app();
  if (!app) return app.error();
  Result<void> result;
  auto ran = app->run_on_main([&] {
    {
      std::lock_guard lock(mutex_);
      if (table_.erase(shortcut.id()) == 0) {
        result = Error("shortcut " + shortcut.code + " is not registered");
        return;
      }
    }
    result = backend_of(*app).hotkey_unregister(shortcut);
  });
  if (!ran) return ran.error();
  return result;
}

Result<void> GlobalShortcuts::unregister_all() {
  auto app = this->app();
  if (!app) return app.error();
  Result<void> result;
  auto ran = app->run_on_main([&] {
    std::map<std::uint64_t, Entry> taken;
    {
      std::lock_guard lock(mutex_);
      taken.swap(table_);
    }
    for (const auto& [id, entry] : taken) {
      auto released = backend_of(*app).hotkey_unregister(entry.shortcut);
      if (!released && result) result = released;
    }
  });
  if (!ran) return ran.error();
  return result;
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return table_.count(shortcut.id()) != 0;
}

void GlobalShortcuts::dispatch(std::uint64_t shortcut_id, bool pressed) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = table_.find(shortcut_id);
    if (it == table_.end()) return;
    entry = it->second;
  }
  auto app = this->app();
  if (!app) return;
  (*entry.handler)(*app, entry.shortcut, pressed ? ShortcutState::pressed : ShortcutState::released);
}

GlobalShortcuts& global_shortcuts(const AppHandle& app) {
  auto* state = app.try_state<GlobalShortcuts>();
  if (!state) fatal("the global-shortcut plugin is not registered");
  return *state;
}

namespace {

Result<std::vector<Shortcut>> shortcuts_arg(const Json& args) {
  auto it = args.find("shortcuts");
  if (it == args.end() || !it->is_array()) return Error("invalid args `shortcuts`: expected an array of accelerators");
  std::vector<Shortcut> out;
  for (const Json& text : *it) {
    if (!text.is_string()) return Error("invalid args `shortcuts`: expected an array of accelerators");
    auto shortcut = parse_accelerator(text.get_ref<const std::string&>());
    if (!shortcut) return shortcut.error();
    out.push_back(std::move(*shortcut));
  }
  return out;
}

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }

  Result<void> init(AppHandle& app, const Json&) override {
    app.manage<GlobalShortcuts>(std::weak_ptr<AppCore>(app.core()));
    GlobalShortcuts* shortcuts = &app.state<GlobalShortcuts>();
    set_hotkey_listener(app, [shortcuts](std::uint64_t id, bool pressed) { shortcuts->dispatch(id, pressed); });
    return {};
  }

  // The page's side gets no handlers (no page listener channel); it may ask and release.
  std::optional<Result<Json>> invoke(AppHandle& app, const InvokeRequest& request) override {
    GlobalShortcuts& shortcuts = global_shortcuts(app);
    if (request.operation == "unregister_all") {
      auto done = shortcuts.unregister_all();
      if (!done) return Result<Json>(done.error());
      return Result<Json>(Json(nullptr));
    }
    if (request.operation == "is_registered") {
      auto it = request.args.find("shortcut");
      if (it == request.args.end() || !it->is_string())
        return Result<Json>(Error("invalid args `shortcut`: expected an accelerator"));
      auto shortcut = parse_accelerator(it->get_ref<const std::string&>());
      if (!shortcut) return Result<Json>(shortcut.error());
      return Result<Json>(Json(shortcuts.is_registered(*shortcut)));
    }
    if (request.operation == "unregister") {
      auto list = shortcuts_arg(request.args);
      if (!list) return Result<Json>(list.error());
      for (const auto& shortcut : *list) {
        auto done = shortcuts.unregister(shortcut);
        if (!done) return Result<Json>(done.error());
      }
      return Result<Json>(Json(nullptr));
    }
    return std::nullopt;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_global_shortcut_plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace platform
