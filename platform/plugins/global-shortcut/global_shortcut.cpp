/*
 * Keeps a table from each shortcut's id to its shortcut and handler, guarded by `mutex_`, and
 * keeps it in step with the backend's system hotkeys. The public `register_shortcut`, `unregister`
 * and `unregister_all` calls forward to the `_here` methods through `on_main`. Each `_here` method
 * first requires the main thread, then checks the table, makes the backend call and records the
 * result. The hotkey listener that the plugin installs in `init` calls `dispatch`, which looks up
 * the id and runs the handler. The page's commands can only query and release shortcuts.
 */
#include "platform/plugins/global_shortcut.hpp"

#include "platform/fatal.hpp"

namespace platform {

// `core_` is weak, so once the core has ended every path that needs the app gets this error and
// never touches an ended core.
Result<AppHandle> GlobalShortcuts::app() const {
  auto core = core_.lock();
  if (!core) return Error("the application has ended");
  return AppHandle(std::move(core));
}

// The check, the system call and the record all run in one main-thread task, so changes
// from several threads cannot interleave, and the lock is taken only briefly on the main
// thread itself.
Result<void> GlobalShortcuts::register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) {
  return on_main([&](AppHandle& app) { return register_here(app, shortcut, std::move(handler)); });
}

Result<void> GlobalShortcuts::unregister(const Shortcut& shortcut) {
  return on_main([&](AppHandle& app) { return unregister_here(app, shortcut); });
}

Result<void> GlobalShortcuts::unregister_all() {
  return on_main([&](AppHandle& app) { return unregister_all_here(app); });
}

// `result` starts as success and takes the outcome of `change`. If the task could not be run on
// the main thread, that error is returned instead.
Result<void> GlobalShortcuts::on_main(const std::function<Result<void>(AppHandle&)>& change) {
  auto app = this->app();
  if (!app) return app.error();
  Result<void> result;
  auto ran = app->run_on_main([&] { result = change(*app); });
  if (!ran) return ran.error();
  return result;
}

// The lock is dropped around the backend call and taken again to record the entry. Every method
// that changes `table_` first requires the main thread, so an id found absent cannot be recorded
// by anyone else in between.
Result<void> GlobalShortcuts::register_here(const AppHandle& app, const Shortcut& shortcut, ShortcutHandler handler) {
  require_main_thread(app, "registering a global shortcut");
  {
    std::lock_guard lock(mutex_);
    // A duplicate id is refused before the backend is asked, so the system hotkey is never
    // registered twice.
    if (table_.count(shortcut.id())) return Error("shortcut " + shortcut.code + " is already registered");
  }
  auto registered = backend_of(app).hotkey_register(shortcut);
  // When the backend refuses, nothing is recorded and its error is returned unchanged.
  if (!registered) return registered;
  std::lock_guard lock(mutex_);
  // The handler sits behind a `shared_ptr`, so `dispatch` can copy the entry and run the handler
  // after releasing the lock, even if the shortcut is released meanwhile.
  table_[shortcut.id()] = Entry{shortcut, std::make_shared<ShortcutHandler>(std::move(handler))};
  return {};
}

Result<void> GlobalShortcuts::unregister_here(const AppHandle& app, const Shortcut& shortcut) {
  require_main_thread(app, "releasing a global shortcut");
  {
    std::lock_guard lock(mutex_);
    // The entry leaves the table before the backend releases the hotkey. If that release fails,
    // the entry stays gone and the backend's error is returned.
    if (table_.erase(shortcut.id()) == 0) return Error("shortcut " + shortcut.code + " is not registered");
  }
  return backend_of(app).hotkey_unregister(shortcut);
}

Result<void> GlobalShortcuts::unregister_all_here(const AppHandle& app) {
  require_main_thread(app, "releasing the global shortcuts");
  // Swapping empties the table at once under the lock. Each hotkey is then released outside it,
  // every release is attempted, and only the first failure is reported.
  std::map<std::uint64_t, Entry> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(table_);
  }
  Result<void> result;
  for (const auto& [id, entry] : taken) {
    auto released = backend_of(app).hotkey_unregister(entry.shortcut);
    if (!released && result) result = released;
  }
  return result;
}

bool GlobalShortcuts::is_registered(const Shortcut& shortcut) const {
  std::lock_guard lock(mutex_);
  return table_.count(shortcut.id()) != 0;
}

// An id with no entry is ignored, for example a hotkey released between the press and its
// delivery. The entry is copied, so the handler runs without `mutex_` held.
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

// Ends the process when `init` never stored the state, meaning the plugin was not registered.
GlobalShortcuts& global_shortcuts(const AppHandle& app) {
  auto* state = app.try_state<GlobalShortcuts>();
  if (!state) fatal("the global-shortcut plugin is not registered");
  return *state;
}

namespace {

// All or nothing: one non-string item or bad accelerator rejects the whole list. An empty array
// yields an empty list.
Result<std::vector<Shortcut>> shortcuts_arg(const ArgReader& args) {
  const Json* list = args.member("shortcuts");
  const auto invalid = [] { return ArgReader::invalid("shortcuts", "an array of accelerators"); };
  if (!list || !list->is_array()) return invalid();
  std::vector<Shortcut> out;
  for (const Json& text : *list) {
    if (!text.is_string()) return invalid();
    auto shortcut = parse_accelerator(text.get_ref<const std::string&>());
    if (!shortcut) return shortcut.error();
    out.push_back(std::move(*shortcut));
  }
  return out;
}

Result<Shortcut> shortcut_arg(const ArgReader& args) {
  const Json* text = args.member("shortcut");
  if (!text || !text->is_string()) return ArgReader::invalid("shortcut", "an accelerator");
  return parse_accelerator(text->get_ref<const std::string&>());
}

// A change of the table on the main thread, answered from there.
template <class F>
void change_on_main(Call& call, Reply reply, F change) {
  // The reply comes from the main thread: null on success, otherwise the change's error.
  reply_on_main(call.app, std::move(reply), [app = call.app, change](Reply r) {
    auto done = change(global_shortcuts(app), app);
    if (!done) return r.send(done.error());
    r.send(Json(nullptr));
  });
}

class GlobalShortcutPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "global-shortcut"; }
  const CommandTable& commands() const override { return table_; }

  Result<void> init(AppHandle& app, const Json&) override {
    // The state holds only a weak pointer to the core, so it does not keep the application alive.
    app.manage<GlobalShortcuts>(std::weak_ptr<AppCore>(app.core()));
    GlobalShortcuts* shortcuts = &app.state<GlobalShortcuts>();
    // The listener keeps a raw pointer to the managed state, so that state must stay at one
    // address for as long as hotkeys can arrive.
    set_hotkey_listener(app, [shortcuts](std::uint64_t id, bool pressed) { shortcuts->dispatch(id, pressed); });
    return {};
  }

 private:
  // The page's side gets no handlers (no page listener channel); it may ask and release.
  CommandTable table_ = {
      command("unregister_all", no_args,
              [](Call& call, NoArgs&, Reply reply) {
                change_on_main(call, std::move(reply), [](GlobalShortcuts& shortcuts, const AppHandle& app) {
                  return shortcuts.unregister_all_here(app);
                });
              }),
      command("is_registered", shortcut_arg,
              [](Call& call, Shortcut& shortcut) -> Result<Json> {
                // A read under `mutex_` only, answered on the calling thread without going to the
                // main thread.
                return Json(global_shortcuts(call.app).is_registered(shortcut));
              }),
      command("unregister", shortcuts_arg,
              [](Call& call, std::vector<Shortcut>& list, Reply reply) {
                // Stops at the first shortcut that fails, and the ones released before it stay
                // released. For example, with `["Ctrl+A", "Ctrl+B"]` and B not registered, A is
                // released and B's error is the reply.
                change_on_main(call, std::move(reply), [list](GlobalShortcuts& shortcuts, const AppHandle& app) {
                  for (const auto& shortcut : list) {
                    auto done = shortcuts.unregister_here(app, shortcut);
                    if (!done) return done;
                  }
                  return Result<void>();
                });
              }),
  };
};

}  // namespace

// Builds the plugin, whose `init` creates the state and installs the hotkey listener.
std::unique_ptr<Plugin> make_global_shortcut_plugin() { return std::make_unique<GlobalShortcutPlugin>(); }

}  // namespace platform
