#pragma once
// What a backend (the real Linux one, or the in-memory one for tests) provides to the core,
// and what the core provides back. Only the framework and its backends include this.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/config.hpp"
#include "platform/image.hpp"
#include "platform/json.hpp"
#include "platform/page_server.hpp"
#include "platform/permissions.hpp"
#include "platform/result.hpp"

namespace platform {

// A bridge call as it arrives from a webview: the origin comes from the engine (the request's
// Origin header), the labels from the webview that made it, never from page script.
struct IpcRequest {
  std::string window_label;
  std::string webview_label;
  PageOrigin origin;
  std::string command;
  std::string body;  // JSON text of the arguments
};

struct IpcResponse {
  bool ok = true;
  std::string body;  // JSON text of the result, or the error text
};

// Remembered placement of a window.
struct WindowPlacement {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false, visible = true, decorated = true, fullscreen = false;
  bool has_position = false;
};

struct MenuEntryModel {
  enum class Kind { item, check, separator };
  std::uint64_t handle = 0;
  Kind kind = Kind::item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

struct TrayModel {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::vector<MenuEntryModel> menu;  // in display order; empty when no menu
  bool menu_on_left_click = true;
};

// A system-wide key combination.
struct Shortcut {
  bool alt = false, control = false, shift = false, super = false;
  std::string code;  // W3C UI Events code value, e.g. "KeyK", "F5", "Backslash"
  std::uint64_t id() const;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};
struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool multiple = false, directory = false;
};
enum class MessageKind { info, warning, error };
struct MessageDialogOptions {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::info;
  bool with_cancel = false;  // confirm box
};

// Called by the backend. Threads are stated per call.
class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // Any thread; the core answers through `reply` exactly once, from a worker or the main
  // thread, never blocking the caller.
  virtual void on_ipc(IpcRequest request, std::function<void(IpcResponse)> reply) = 0;
  // Any thread; the application's own origin.
  virtual PageResponse on_asset_request(std::string_view uri) = 0;
  // Main thread.
  virtual void on_window_event(std::string_view label, WindowEvent& event) = 0;
  // Main thread: a webview started a new document; its page listeners are gone.
  virtual void on_page_load(std::string_view webview_label) = 0;
  virtual void on_menu_event(std::string_view tray_id, std::string_view item_id) = 0;
  virtual void on_tray_event(std::string_view tray_id, const TrayIconEvent& event) = 0;
  // Main thread for presses; releases may come from any thread.
  virtual void on_hotkey(std::uint64_t shortcut_id, bool pressed) = 0;
  // Main thread: the user clicked one of the application's notices (the desktop reported
  // the notice's default action).
  virtual void on_notice_clicked() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Main thread, while the application is built.
  virtual Result<void> init(BackendHost& host, const Context& context, const AppPaths& paths) = 0;
  // Runs the loop until quit(); on the thread that called init.
  virtual void run() = 0;
  // Any thread.
  virtual void quit() = 0;
  virtual bool is_main_thread() const = 0;
  // Any thread: false when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;

  // Everything below runs on the main thread only; the Linux backend ends the process
  // (platform::fatal) when one is called from another thread.
  // Creates the window hidden; the core shows it after the plugins' on_window_created hooks
  // (the window-state plugin applies a remembered placement there) when the spec says visible.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual Result<void> window_show(std::string_view label) = 0;
  virtual Result<void> window_hide(std::string_view label) = 0;
  virtual Result<void> window_unminimize(std::string_view label) = 0;
  // Iconifies the window: it stays in the taskbar or dock (a window manager does the rest).
  virtual Result<void> window_minimize(std::string_view label) = 0;
  virtual Result<void> window_focus(std::string_view label) = 0;
  virtual Result<bool> window_is_visible(std::string_view label) = 0;
  virtual Result<bool> window_is_focused(std::string_view label) = 0;
  virtual Result<bool> window_is_minimized(std::string_view label) = 0;
  virtual Result<std::string> window_title(std::string_view label) = 0;
  virtual Result<WindowPlacement> window_placement(std::string_view label) = 0;
  virtual Result<void> window_apply_placement(std::string_view label, const WindowPlacement& placement) = 0;
  virtual Result<void> webview_eval(std::string_view label, std::string script) = 0;
  virtual Result<void> webview_clear_browsing_data(std::string_view label) = 0;

  virtual Result<void> tray_create(const TrayModel& model) = 0;
  virtual Result<void> tray_update(const TrayModel& model) = 0;  // the whole new state
  virtual Result<void> tray_remove(std::string_view id) = 0;
  // Whether something on the desktop shows the application's tray icons now: on Linux, the
  // StatusNotifierWatcher they register with has a StatusNotifierHost. False without a tray icon.
  virtual Result<bool> tray_host_present() = 0;

  virtual Result<void> hotkey_register(const Shortcut& shortcut) = 0;
  virtual Result<void> hotkey_unregister(const Shortcut& shortcut) = 0;

  virtual Result<void> clipboard_write_text(std::string text) = 0;
  // The dialogs open and return at once; `done` runs later on the main thread with the
  // user's answer, driven by the dialog's response (never a nested loop). A dialog that ends
  // unanswered (the loop or the backend goes first) destroys `done` without calling it.
  template <class T>
  using Completion = std::function<void(Result<T>)>;
  virtual void dialog_save(const SaveDialogOptions& options, Completion<std::optional<std::string>> done) = 0;
  virtual void dialog_open(const OpenDialogOptions& options, Completion<std::vector<std::string>> done) = 0;
  virtual void dialog_message(const MessageDialogOptions& options, Completion<bool> done) = 0;
  // A notice whose click reaches BackendHost::on_notice_clicked.
  virtual Result<void> notify(std::string title, std::string body) = 0;
  virtual Result<void> open_uri(std::string uri) = 0;
};

// For the framework's plugins: the running application's backend. Calls run on the main
// thread (page operations get there through reply_on_main) unless stated otherwise.
Backend& backend_of(const AppHandle& app);
// The one receiver of hot-key presses and releases (the global-shortcut plugin).
void set_hotkey_listener(const AppHandle& app, std::function<void(std::uint64_t shortcut_id, bool pressed)> listener);
// The one receiver of clicks on notices (the notification plugin), on the main thread.
void set_notice_click_listener(const AppHandle& app, std::function<void(AppHandle&)> listener);

}  // namespace platform
