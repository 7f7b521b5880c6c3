#pragma once
// The Linux backend: GTK 3 on X11 with one WebKitGTK webview per window. Everything but
// post/quit/is_main_thread runs on the thread that called init (the GLib default context's).
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "glib_owners.hpp"
#include "platform/backend.hpp"

namespace platform::linux_backend {

// The part of the loop that other threads touch. Shared with replies still in flight, so a
// late reply from a worker never reaches into a destroyed backend.
struct MainLoop {
  GMainLoopPtr loop;
  std::atomic<bool> quitting{false};
  std::thread::id main_thread;
  bool post(std::function<void()> task);
};

class LinuxBackend;

struct WindowSlot {
  LinuxBackend* backend = nullptr;
  std::string label;
  GtkWindow* window = nullptr;      // owned by GTK as a toplevel
  WebKitWebView* webview = nullptr;  // owned by the window
  GObjectPtr<WebKitWebContext> context;
  // The last size and position while neither maximized nor fullscreen: what a restart should
  // bring back, even when the window is maximized at exit.
  int normal_x = 0, normal_y = 0, normal_width = 0, normal_height = 0;
  bool has_position = false;
  int reported_x = 0, reported_y = 0, reported_width = 0, reported_height = 0;
  GdkWindowState state = GdkWindowState(0);
  // The origin the window's page was loaded from, the only one its main frame may show, and
  // the origin of the document it shows now.
  std::string home_origin, document_origin;
  GObjectPtr<WebKitWebResource> refused_load;  // the main frame's last load to another origin
  // Files dropped from other programs, handed to the page (see wkg_file_drop.cpp).
  struct Drop {
    GdkDragContext* pending = nullptr;  // the drop whose data is on its way; not owned
    int x = 0, y = 0;
    std::map<std::string, std::string> files;  // token -> path, for the current document
  } drop;
};

class LinuxBackend final : public Backend {
 public:
  LinuxBackend();
  ~LinuxBackend() override;

  Result<void> init(BackendHost& host, const Context& context, const AppPaths& paths) override;
  void run() override;
  void quit() override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;

  Result<void> create_window(const WindowSpec& spec) override;
  Result<void> window_show(std::string_view label) override;
  Result<void> window_hide(std::string_view label) override;
  Result<void> window_unminimize(std::string_view label) override;
  Result<void> window_minimize(std::string_view label) override;
  Result<void> window_focus(std::string_view label) override;
  Result<bool> window_is_visible(std::string_view label) override;
  Result<bool> window_is_focused(std::string_view label) override;
  Result<bool> window_is_minimized(std::string_view label) override;
  Result<std::string> window_title(std::string_view label) override;
  Result<WindowPlacement> window_placement(std::string_view label) override;
  Result<void> window_apply_placement(std::string_view label, const WindowPlacement& placement) override;
  Result<void> webview_eval(std::string_view label, std::string script) override;
  Result<void> webview_clear_browsing_data(std::string_view label) override;

  Result<void> tray_create(const TrayModel& model) override;
  Result<void> tray_update(const TrayModel& model) override;
  Result<void> tray_remove(std::string_view id) override;
  Result<bool> tray_host_present() override;

  Result<void> hotkey_register(const Shortcut& shortcut) override;
  Result<void> hotkey_unregister(const Shortcut& shortcut) override;

  Result<void> clipboard_write_text(std::string text) override;
  void dialog_save(const SaveDialogOptions& options, Completion<std::optional<std::string>> done) override;
  void dialog_open(const OpenDialogOptions& options, Completion<std::vector<std::string>> done) override;
  void dialog_message(const MessageDialogOptions& options, Completion<bool> done) override;
  Result<void> notify(std::string title, std::string body) override;
  Result<void> open_uri(std::string uri) override;

  // For the signal and scheme handlers.
  BackendHost& host() { return *host_; }
  const std::shared_ptr<MainLoop>& loop() const { return loop_; }
  // The label of the window that holds the webview, or null.
  const std::string* label_of(WebKitWebView* webview) const;
  void forget_window(WindowSlot* slot);
  WindowSlot* slot_of(WebKitWebView* webview);
  // A dialog's response handler is done with it: cuts the handler (whose data goes with it)
  // and lets the dialog go.
  void close_dialog(GObject* dialog, gpointer handler_data, bool answered);
  // Fatal unless on the main thread: every Backend request but post, quit and
  // is_main_thread runs there.
  void require_main(const char* operation) const;

 private:
  WindowSlot* find(std::string_view label);
  Result<WindowSlot*> require(std::string_view label);
  // The window dialogs are modal to: the focused one, else any visible one.
  GtkWindow* dialog_parent();
  // The engine side of a window: data manager, schemes, scripts, webview.
  Result<GObjectPtr<WebKitWebContext>> web_context_for(const WindowSpec& spec);
  void setup_web_context(WebKitWebContext* context);
  WebKitWebView* create_webview(WindowSlot& slot, const WindowSpec& spec);
  void register_notifications();
  void unregister_notifications();
  // Shows the dialog; its response answers `done` (see gtk_dialogs.cpp).
  template <class T, class Dialog, T (*read)(Dialog*, gint)>
  void open_dialog(GObjectPtr<GObject> dialog, bool native, Completion<T> done);
  // Unanswered dialogs at the backend's end: their callers get the dropped answer.
  void close_all_dialogs();

  std::shared_ptr<MainLoop> loop_;
  BackendHost* host_ = nullptr;
  const Context* context_ = nullptr;
  AppPaths paths_;
  GObjectPtr<WebKitWebContext> persistent_context_;
  std::map<std::string, std::unique_ptr<WindowSlot>, std::less<>> windows_;
  GObjectPtr<GApplication> application_;  // only for notifications and their clicks
  std::string notification_error_;
  struct OpenDialog {
    GObjectPtr<GObject> object;
    gpointer handler_data;
    bool native;
  };
  std::vector<OpenDialog> dialogs_;  // open now, each with a reference of ours

  struct Extras;  // tray and hot keys
  std::unique_ptr<Extras> extras_;
};

}  // namespace platform::linux_backend
