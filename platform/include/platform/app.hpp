#pragma once
// The running application as the program sees it: a cheap copyable handle with managed
// state, events, windows, tray and menus, main-thread dispatch and exit.
//
// Ownership: AppHandle is the strong handle, for code that runs while the application does
// (the setup hook, plugin calls, and every callback the framework calls, which receives one
// as an argument). Whatever the framework keeps (listeners, handlers, the objects in managed
// state) holds no AppHandle: windows, menus and tray icons hold the application weakly, and
// threads of their own keep a WeakAppHandle. So nothing the application owns owns it back,
// and it is freed with its last outside handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/config.hpp"
#include "platform/image.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace platform {

class AppCore;  // the framework's internals
class AppHandle;

// The application held weakly: lock() gives a strong handle only while the application runs,
// nothing once its event loop has ended or it is gone.
class WeakAppHandle {
 public:
  WeakAppHandle() = default;
  WeakAppHandle(const AppHandle& app);  // NOLINT(google-explicit-constructor): any handle weakens
  explicit WeakAppHandle(std::weak_ptr<AppCore> core) : core_(std::move(core)) {}
  std::optional<AppHandle> lock() const;

 private:
  std::weak_ptr<AppCore> core_;
};

using ListenerId = std::uint64_t;

// A page-to-shell event as a shell listener receives it: the payload is the JSON text of the
// value the page sent ("null" when it sent none).
struct Event {
  std::string name;
  ListenerId id = 0;
  std::string payload;
};

struct MenuEvent {
  std::string id;
};

enum class WindowEventKind { close_requested, moved, resized, focused, unfocused, destroyed, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  // Only for close_requested: refuses the close.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// A handle of a webview window by label; every request runs on the main thread. It holds the
// application weakly: once the application has ended, every request fails.
class Window {
 public:
  Window(std::weak_ptr<AppCore> core, std::string label);
  const std::string& label() const { return label_; }
  // Nothing once the application has ended.
  std::optional<AppHandle> app_handle() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> unminimize() const;
  // Iconified, it stays in the taskbar or dock; show() and unminimize() bring it back.
  Result<void> minimize() const;
  Result<void> set_focus() const;
  Result<bool> is_visible() const;
  Result<bool> is_focused() const;
  Result<bool> is_minimized() const;
  Result<std::string> title() const;
  // Hands a script to the window's webview without waiting for its result.
  Result<void> eval(std::string script) const;

 private:
  WeakAppHandle app_;
  std::string label_;
};

// Menu objects: shared handles onto one native item each, holding the application weakly
// (they live in managed state); once it has ended, every change fails.
class MenuItem {
 public:
  MenuItem() = default;
  MenuItem(std::weak_ptr<AppCore> core, std::uint64_t handle, std::string id)
      : app_(std::move(core)), handle_(handle), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  std::uint64_t handle() const { return handle_; }
  Result<void> set_text(std::string text) const;
  Result<void> set_enabled(bool enabled) const;
  Result<std::string> text() const;

 protected:
  WeakAppHandle app_;
  std::uint64_t handle_ = 0;
  std::string id_;
};

class CheckMenuItem : public MenuItem {
 public:
  using MenuItem::MenuItem;
  Result<void> set_checked(bool checked) const;
  Result<bool> is_checked() const;
};

class Separator : public MenuItem {
 public:
  using MenuItem::MenuItem;
};

class Menu {
 public:
  Menu() = default;
  Menu(std::weak_ptr<AppCore> core, std::uint64_t handle) : app_(std::move(core)), handle_(handle) {}
  std::uint64_t handle() const { return handle_; }

 private:
  WeakAppHandle app_;
  std::uint64_t handle_ = 0;
};

enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  MouseButton button = MouseButton::left;
  ButtonState state = ButtonState::up;
  std::string id;  // the tray's id
};

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(std::weak_ptr<AppCore> core, std::string id) : app_(std::move(core)), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  // Nothing once the application has ended.
  std::optional<AppHandle> app_handle() const;
  // Nothing clears the image.
  Result<void> set_icon(std::optional<Image> image) const;
  Result<void> set_tooltip(std::optional<std::string> text) const;

 private:
  WeakAppHandle app_;
  std::string id_;
};

class TrayIconBuilder {
 public:
  explicit TrayIconBuilder(std::string id) : id_(std::move(id)) {}
  TrayIconBuilder& menu(const Menu& menu) { menu_ = menu; return *this; }
  TrayIconBuilder& show_menu_on_left_click(bool on) { menu_on_left_ = on; return *this; }
  TrayIconBuilder& icon(Image image) { icon_ = std::move(image); return *this; }
  TrayIconBuilder& tooltip(std::string text) { tooltip_ = std::move(text); return *this; }
  TrayIconBuilder& title(std::string text) { title_ = std::move(text); return *this; }
  TrayIconBuilder& on_menu_event(std::function<void(AppHandle&, MenuEvent)> f) { on_menu_ = std::move(f); return *this; }
  TrayIconBuilder& on_tray_icon_event(std::function<void(TrayIcon&, TrayIconEvent)> f) { on_icon_ = std::move(f); return *this; }
  Result<TrayIcon> build(AppHandle& app);

  const std::string& id() const { return id_; }
  const std::optional<Menu>& menu() const { return menu_; }
  bool menu_on_left_click() const { return menu_on_left_; }
  const std::optional<Image>& icon() const { return icon_; }
  const std::optional<std::string>& tooltip() const { return tooltip_; }
  const std::optional<std::string>& title() const { return title_; }

 private:
  friend class AppCore;
  std::string id_;
  std::optional<Menu> menu_;
  bool menu_on_left_ = true;
  std::optional<Image> icon_;
  std::optional<std::string> tooltip_;
  std::optional<std::string> title_;
  std::function<void(AppHandle&, MenuEvent)> on_menu_;
  std::function<void(TrayIcon&, TrayIconEvent)> on_icon_;
};

// The base-folder variables of path scopes and the application's own folders.
struct AppPaths {
  std::string home, download, desktop, document, temp;
  std::string app_data;    // $XDG_DATA_HOME/<identifier>
  std::string app_config;  // $XDG_CONFIG_HOME/<identifier>
  std::string runtime;     // $XDG_RUNTIME_DIR (or a private fallback)
};

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  // Managed state: one value per type. Returns false (and drops the value) when one is there.
  template <class T, class... Args>
  bool manage(Args&&... args) const {
    return manage_erased(typeid(T), std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(state_erased(typeid(T)));
  }
  // A missing state is a broken invariant: fatal.
  template <class T>
  T& state() const {
    T* p = try_state<T>();
    if (!p) missing_state(typeid(T).name());
    return *p;
  }

  // App-wide listener of page events of any target; an invalid name is fatal. A listener that
  // needs the application takes it as an argument rather than keeping a handle of its own.
  using Listener = std::function<void(const AppHandle&, const Event&)>;
  ListenerId listen_any(std::string_view event, Listener handler) const;
  ListenerId listen_any(std::string_view event, std::function<void(const Event&)> handler) const;
  void unlisten(ListenerId id) const;
  // Sends to every window and webview labelled `target`.
  Result<void> emit_to(std::string_view target, std::string_view event, const Json& payload) const;
  Result<void> emit(std::string_view event, const Json& payload) const;

  std::optional<Window> get_webview_window(std::string_view label) const;
  // Whether the desktop shows the application's tray icons now: a tray host is running and
  // registered (it may come and go while the application runs). False without a tray icon.
  Result<bool> tray_host_present() const;

  Result<MenuItem> new_menu_item(std::string id, std::string text, bool enabled) const;
  Result<CheckMenuItem> new_check_menu_item(std::string id, std::string text, bool enabled, bool checked) const;
  Result<Separator> new_separator() const;
  Result<Menu> new_menu(const std::vector<MenuItem>& entries) const;

  bool on_main_thread() const;
  // Runs inline on the main thread, else posts and waits. Fails when the loop is gone. For
  // the shell's own code; page operations never wait for the main thread (reply_on_main).
  Result<void> run_on_main(std::function<void()> task) const;
  // Any thread: queues the task for the main thread and returns at once; false when the loop
  // cannot take it (the task is then dropped unrun).
  bool post_to_main(std::function<void()> task) const;

  // Asks the event loop to end with this code; fails when the request cannot be delivered.
  Result<void> exit(int code) const;
  // The framework's clean-up before exit: plugins' exit hooks, tray removal.
  void cleanup_before_exit() const;
  [[noreturn]] void restart() const;

  const Context& context() const;
  const AppConfig& config() const;
  const PackageInfo& package_info() const;
  const AppPaths& paths() const;
  // The process's command line (the environment state).
  const std::vector<std::string>& args() const;

  const std::shared_ptr<AppCore>& core() const { return core_; }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  void* state_erased(std::type_index type) const;
  [[noreturn]] static void missing_state(const char* type_name);
  std::shared_ptr<AppCore> core_;
};

// The application during its setup hook.
class App : public AppHandle {
 public:
  using AppHandle::AppHandle;
  AppHandle handle() const { return *this; }
};

// Event names: Unicode letters and digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace platform
