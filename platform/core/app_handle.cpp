// The public handles: each forwards to the core, and every window, tray and menu request runs
// on the main thread. Windows, menus and tray icons reach the core through a weak handle.
#include <utility>

#include "app_core.hpp"
#include "platform/fatal.hpp"

namespace platform {
namespace {

// Error returned by every handle method that finds its application gone or ended.
Error no_app() { return make_error("the handle belongs to no application"); }

}  // namespace

// WeakAppHandle

WeakAppHandle::WeakAppHandle(const AppHandle& app) : core_(app.core()) {}

// Both a destroyed core and one that reports ended() give nullopt, so a handle never reaches a
// core that has stopped running, even while that core object still exists.
std::optional<AppHandle> WeakAppHandle::lock() const {
  auto core = core_.lock();
  if (!core || core->ended()) return std::nullopt;
  return AppHandle(std::move(core));
}

// AppHandle

bool AppHandle::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  // The value is keyed by its std::type_index, so each type has its own slot; the bool is whatever
  // the core's manage reports.
  return core_->manage(type, std::move(value));
}

void* AppHandle::state_erased(std::type_index type) const { return core_->state(type); }

void AppHandle::missing_state(const char* type_name) {
  fatal(std::string("state not managed for type ") + type_name);
}

ListenerId AppHandle::listen_any(std::string_view event, Listener handler) const {
  return core_->listen_any(event, std::move(handler));
}

// Wraps a handler that ignores the application handle into the two-argument Listener shape, so the
// core keeps one kind of listener for both overloads.
ListenerId AppHandle::listen_any(std::string_view event, std::function<void(const Event&)> handler) const {
  return core_->listen_any(event, [handler = std::move(handler)](const AppHandle&, const Event& e) { handler(e); });
}

void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

Result<void> AppHandle::emit_to(std::string_view target, std::string_view event, const Json& payload) const {
  // emit_to_pages takes the target as a pointer to a std::string, so the view is copied into a
  // local that outlives the call; emit below passes null for an untargeted send.
  const std::string label(target);
  return core_->emit_to_pages(&label, event, payload);
}

Result<void> AppHandle::emit(std::string_view event, const Json& payload) const {
  return core_->emit_to_pages(nullptr, event, payload);
}

std::optional<Window> AppHandle::get_webview_window(std::string_view label) const {
  // The label is checked only here: the Window keeps just the label and a weak core, so later
  // calls on it reach the backend even if that window has since gone.
  if (!core_->has_window(label)) return std::nullopt;
  return Window(core_, std::string(label));
}

Result<bool> AppHandle::tray_host_present() const {
  return core_->on_main<bool>([this]() -> Result<bool> { return core_->backend().tray_host_present(); });
}

// id is copied into the model first because it is moved into the MenuItem afterwards; the
// registry's handle from add_item is what later setters use to find this entry.
Result<MenuItem> AppHandle::new_menu_item(std::string id, std::string text, bool enabled) const {
  MenuEntryModel entry;
  entry.kind = MenuEntryModel::Kind::item;
  entry.id = id;
  entry.text = std::move(text);
  entry.enabled = enabled;
  return MenuItem(core_, core_->trays().add_item(std::move(entry)), std::move(id));
}

Result<CheckMenuItem> AppHandle::new_check_menu_item(std::string id, std::string text, bool enabled,
                                                     bool checked) const {
  MenuEntryModel entry;
  entry.kind = MenuEntryModel::Kind::check;
  entry.id = id;
  entry.text = std::move(text);
  entry.enabled = enabled;
  entry.checked = checked;
  return CheckMenuItem(core_, core_->trays().add_item(std::move(entry)), std::move(id));
}

// A separator has no id, so it is given an empty string.
Result<Separator> AppHandle::new_separator() const {
  MenuEntryModel entry;
  entry.kind = MenuEntryModel::Kind::separator;
  return Separator(core_, core_->trays().add_item(std::move(entry)), std::string());
}

// Handles are collected in the order of entries, which is the order given to add_menu; a failure
// from add_menu is returned unchanged.
Result<Menu> AppHandle::new_menu(const std::vector<MenuItem>& entries) const {
  std::vector<std::uint64_t> handles;
  for (const auto& entry : entries) handles.push_back(entry.handle());
  auto menu = core_->trays().add_menu(handles);
  if (!menu) return menu.error();
  return Menu(core_, *menu);
}

bool AppHandle::on_main_thread() const { return core_->main_thread().is_current(); }

// run_on_main goes through the core's main-thread runner and reports a Result, while post_to_main
// hands the task to the backend and returns only whether the backend accepted it.
Result<void> AppHandle::run_on_main(std::function<void()> task) const {
  return core_->main_thread().run(std::move(task));
}

bool AppHandle::post_to_main(std::function<void()> task) const { return core_->backend().post(std::move(task)); }

Result<void> AppHandle::exit(int code) const { return core_->exit(code); }
void AppHandle::cleanup_before_exit() const { core_->cleanup_before_exit(); }
void AppHandle::restart() const { core_->restart(); }

const Context& AppHandle::context() const { return core_->context(); }
// Both accessors return references into the core's context, so they stay valid only while the core
// lives.
const AppConfig& AppHandle::config() const { return core_->context().configuration; }
const PackageInfo& AppHandle::package_info() const { return core_->context().package_info; }
const AppPaths& AppHandle::paths() const { return core_->paths(); }
const std::vector<std::string>& AppHandle::args() const { return core_->args(); }

// Window

namespace {

// A window, menu or tray request on the main thread, while the application runs.
template <class T, class F>
Result<T> on_main_of(const WeakAppHandle& weak, F&& call) {
  // The locked handle stays in scope for the whole call, which keeps the core alive while the
  // request runs through on_main.
  auto app = weak.lock();
  if (!app) return no_app();
  AppCore& core = *app->core();
  return core.on_main<T>([&]() -> Result<T> { return call(core); });
}

}  // namespace

// The window holds only a weak core and a label; it owns no native window.
Window::Window(std::weak_ptr<AppCore> core, std::string label) : app_(std::move(core)), label_(std::move(label)) {}

std::optional<AppHandle> Window::app_handle() const { return app_.lock(); }

// Each window operation names its window by label to the backend on the main thread, so whatever
// the backend returns for an unknown label is what the caller gets.
Result<void> Window::show() const {
  return on_main_of<void>(app_, [this](AppCore& core) { return core.backend().window_show(label_); });
}
Result<void> Window::hide() const {
  return on_main_of<void>(app_, [this](AppCore& core) { return core.backend().window_hide(label_); });
}
Result<void> Window::unminimize() const {
  return on_main_of<void>(app_, [this](AppCore& core) { return core.backend().window_unminimize(label_); });
}
Result<void> Window::minimize() const {
  return on_main_of<void>(app_, [this](AppCore& core) { return core.backend().window_minimize(label_); });
}
Result<void> Window::set_focus() const {
  return on_main_of<void>(app_, [this](AppCore& core) { return core.backend().window_focus(label_); });
}
Result<bool> Window::is_visible() const {
  return on_main_of<bool>(app_, [this](AppCore& core) { return core.backend().window_is_visible(label_); });
}
Result<bool> Window::is_focused() const {
  return on_main_of<bool>(app_, [this](AppCore& core) { return core.backend().window_is_focused(label_); });
}
Result<bool> Window::is_minimized() const {
  return on_main_of<bool>(app_, [this](AppCore& core) { return core.backend().window_is_minimized(label_); });
}
Result<std::string> Window::title() const {
  return on_main_of<std::string>(app_, [this](AppCore& core) { return core.backend().window_title(label_); });
}
Result<void> Window::eval(std::string script) const {
  // script is captured by reference and moved into the backend call inside the lambda.
  return on_main_of<void>(app_, [&](AppCore& core) { return core.backend().webview_eval(label_, std::move(script)); });
}

// Menu items

Result<void> MenuItem::set_text(std::string text) const {
  // Menu changes go through the core's change_item with a mutator on the stored model, found by
  // the registry handle; a gone application gives no_app.
  auto app = app_.lock();
  if (!app) return no_app();
  return app->core()->change_item(handle_, [&](MenuEntryModel& entry) { entry.text = std::move(text); });
}

Result<void> MenuItem::set_enabled(bool enabled) const {
  auto app = app_.lock();
  if (!app) return no_app();
  return app->core()->change_item(handle_, [&](MenuEntryModel& entry) { entry.enabled = enabled; });
}

// The text is read back from the tray registry's model rather than asked of the backend.
Result<std::string> MenuItem::text() const {
  auto app = app_.lock();
  if (!app) return no_app();
  auto entry = app->core()->trays().item(handle_);
  if (!entry) return entry.error();
  return entry->text;
}

Result<void> CheckMenuItem::set_checked(bool checked) const {
  auto app = app_.lock();
  if (!app) return no_app();
  return app->core()->change_item(handle_, [&](MenuEntryModel& entry) { entry.checked = checked; });
}

Result<bool> CheckMenuItem::is_checked() const {
  auto app = app_.lock();
  if (!app) return no_app();
  auto entry = app->core()->trays().item(handle_);
  if (!entry) return entry.error();
  return entry->checked;
}

// Tray

std::optional<AppHandle> TrayIcon::app_handle() const { return app_.lock(); }

// The optional is stored as it is, so passing nullopt leaves the model with no icon.
Result<void> TrayIcon::set_icon(std::optional<Image> image) const {
  auto app = app_.lock();
  if (!app) return no_app();
  return app->core()->change_tray(id_, [&](TrayModel& model) { model.icon = std::move(image); });
}

Result<void> TrayIcon::set_tooltip(std::optional<std::string> text) const {
  auto app = app_.lock();
  if (!app) return no_app();
  return app->core()->change_tray(id_, [&](TrayModel& model) { model.tooltip = std::move(text); });
}

// The whole builder is handed to the core, which creates the tray and returns its handle.
Result<TrayIcon> TrayIconBuilder::build(AppHandle& app) { return app.core()->build_tray(*this); }

// Backend access for the framework's plugins

Backend& backend_of(const AppHandle& app) { return app.core()->backend(); }

void set_hotkey_listener(const AppHandle& app, std::function<void(std::uint64_t shortcut_id, bool pressed)> listener) {
  app.core()->set_hotkey_listener(std::move(listener));
}

void set_notice_click_listener(const AppHandle& app, std::function<void(AppHandle&)> listener) {
  app.core()->set_notice_click_listener(std::move(listener));
}

}  // namespace platform
