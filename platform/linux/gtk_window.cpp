// Windows: a GtkWindow per WindowSpec holding one webview, and the window requests.
#include <gdk/gdkx.h>

#include <cmath>

#include "linux_backend.hpp"
#include "scheme_request.hpp"

namespace platform::linux_backend {

namespace {

// Rounds to the nearest whole pixel, halves away from zero: 799.5 gives 800 and 799.4 gives 799.
int logical(double pixels) { return static_cast<int>(std::lround(pixels)); }

// Does nothing for a slot with no backend; the event carries only its kind, with no geometry or
// focus data.
void send_event(WindowSlot& slot, WindowEventKind kind) {
  if (!slot.backend) return;
  WindowEvent event;
  event.kind = kind;
  slot.backend->host().on_window_event(slot.label, event);
}

// The host is told synchronously and may set close_prevented on the event it was handed. Returning
// FALSE lets GTK go on to destroy the window, which emits "destroy" and so reaches on_destroy.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  if (!slot.backend) return FALSE;
  WindowEvent event;
  event.kind = WindowEventKind::close_requested;
  slot.backend->host().on_window_event(slot.label, event);
  // TRUE keeps the window: the host refused the close (and has hidden it, typically).
  return event.close_prevented ? TRUE : FALSE;
}

// The destroyed event goes out first, while the slot and its label are still alive; forget_window
// then erases the owning entry in windows_.
void on_destroy(GtkWidget*, gpointer data) {
  auto* slot = static_cast<WindowSlot*>(data);
  send_event(*slot, WindowEventKind::destroyed);
  if (slot->backend) slot->backend->forget_window(slot);  // frees the slot: nothing after this
}

// True only when none of the maximized, fullscreen or iconified bits are set in the last state
// reported by on_window_state.
bool normal_state(const WindowSlot& slot) {
  return !(slot.state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED));
}

// The normal geometry is recorded only in the normal state, so a maximized or fullscreen window
// keeps the size it will restore to. Returning FALSE lets GTK's own handling of the event go on.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  if (normal_state(slot)) {
    slot.normal_x = x, slot.normal_y = y, slot.normal_width = width, slot.normal_height = height;
    slot.has_position = true;
  }
  // Events go out only on change against the last reported values, and one configure can send
  // both. From 100,100 at 800x600 to 100,100 at 1024x600 only resized is sent.
  bool moved = x != slot.reported_x || y != slot.reported_y;
  bool resized = width != slot.reported_width || height != slot.reported_height;
  slot.reported_x = x, slot.reported_y = y, slot.reported_width = width, slot.reported_height = height;
  if (moved) send_event(slot, WindowEventKind::moved);
  if (resized) send_event(slot, WindowEventKind::resized);
  return FALSE;
}

// Caches the state for normal_state, window_is_focused, window_is_minimized and window_placement,
// which read it instead of asking GDK.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<WindowSlot*>(data)->state = event->new_window_state;
  return FALSE;
}

// Both focus directions come from the one is-active notification; the new value is read back from
// the window.
void on_active_changed(GObject* window, GParamSpec*, gpointer data) {
  auto& slot = *static_cast<WindowSlot*>(data);
  send_event(slot, gtk_window_is_active(GTK_WINDOW(window)) ? WindowEventKind::focused : WindowEventKind::unfocused);
}

// Falls back to GDK_CURRENT_TIME when the window is not realized yet or is not an X11 window.
guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A real timestamp: window managers refuse focus requests stamped "current time" as
  // possible focus stealing.
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

// Asked of the X server rather than of GTK. The passive key grab that delivers a global
// shortcut sends the focus window a FocusOut in grab mode, and GTK drops the toplevel's focus
// until the keys are let go; inside the shortcut's handler gtk_window_is_active() would call
// the window in front unfocused. A grab does not move the server's input focus.
bool has_x_input_focus(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // Without an X11 window there is no server focus to ask, so GTK's active flag is the answer.
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return gtk_window_is_active(window) != FALSE;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  const ::Window toplevel = GDK_WINDOW_XID(gdk_window);
  ::Window focus = None;
  int revert_to = 0;
  bool inside = false;
  // The focus window may vanish while we walk up from it; that is a "no", not an X error.
  gdk_x11_display_error_trap_push(display);
  XGetInputFocus(dpy, &focus, &revert_to);
  // GTK hands the focus to an input-only child of its toplevel, so walk up to the root.
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 32; ++depth) {
    if (focus == toplevel) {
      inside = true;
      break;
    }
    ::Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    // A failed query, for example on a window that vanished under the error trap, ends the walk
    // with inside still false.
    if (!XQueryTree(dpy, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    // Reaching a direct child of the root without meeting the toplevel means focus belongs to some
    // other top-level window.
    if (parent == root) break;
    focus = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  return inside;
}

}  // namespace

// Returns a non-owning pointer that stays valid until the window's destroy handler erases its
// entry, or null for an unknown label.
WindowSlot* LinuxBackend::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The main-thread check comes before the lookup, so a call from the wrong thread is reported even
// for an unknown label.
Result<WindowSlot*> LinuxBackend::require(std::string_view label) {
  require_main("a window or webview request");
  if (WindowSlot* slot = find(label)) return slot;
  return make_error("window not found: " + std::string(label));
}

// A linear scan over every window, comparing webview pointers; a webview not yet stored in its
// slot is not found.
WindowSlot* LinuxBackend::slot_of(WebKitWebView* webview) {
  for (const auto& [label, slot] : windows_)
    if (slot->webview == webview) return slot.get();
  return nullptr;
}

const std::string* LinuxBackend::label_of(WebKitWebView* webview) const {
  for (const auto& [label, slot] : windows_)
    if (slot->webview == webview) return &slot->label;
  return nullptr;
}

// Erases only when the map entry under that label is this very slot, so a different slot under the
// same label stays.
void LinuxBackend::forget_window(WindowSlot* slot) {
  auto it = windows_.find(slot->label);
  if (it != windows_.end() && it->second.get() == slot) windows_.erase(it);
}

// Prefers the active visible window, then the first visible one in map order; with none visible
// the result is null and the dialog has no parent.
GtkWindow* LinuxBackend::dialog_parent() {
  GtkWindow* visible = nullptr;
  for (const auto& [label, slot] : windows_) {
    if (!gtk_widget_get_visible(GTK_WIDGET(slot->window))) continue;
    if (gtk_window_is_active(slot->window)) return slot->window;
    if (!visible) visible = slot->window;
  }
  return visible;
}

Result<void> LinuxBackend::create_window(const WindowSpec& spec) {
  require_main("create_window");
  if (!host_) return make_error("backend not initialised");
  if (find(spec.label)) return make_error("a window with the label " + spec.label + " exists");
  auto context = web_context_for(spec);
  // A failed web context returns before any GTK window exists, so nothing has to be undone.
  if (!context) return context.error();

  auto slot = std::make_unique<WindowSlot>();
  slot->backend = this;
  slot->label = spec.label;
  slot->context = std::move(*context);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  slot->window = window;

  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, logical(spec.width), logical(spec.height));
  // A missing minimum side becomes 0 and a missing maximum side becomes G_MAXINT16. A max_width of
  // 1200 alone gives a 1200 by 32767 maximum.
  GdkGeometry geometry{};
  int hints = 0;
  if (spec.min_width || spec.min_height) {
    geometry.min_width = logical(spec.min_width.value_or(0));
    geometry.min_height = logical(spec.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec.max_width || spec.max_height) {
    geometry.max_width = spec.max_width ? logical(*spec.max_width) : G_MAXINT16;
    geometry.max_height = spec.max_height ? logical(*spec.max_height) : G_MAXINT16;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(window, spec.resizable);
  gtk_window_set_decorated(window, spec.decorations);
  gtk_window_set_deletable(window, spec.closable);
  gtk_window_set_keep_above(window, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, spec.skip_taskbar);
  // The same flag drives both the taskbar and the pager hint.
  gtk_window_set_skip_pager_hint(window, spec.skip_taskbar);
  gtk_window_set_focus_on_map(window, spec.focus);
  // A position needs both x and y; with only one of them the window is centered if asked, else
  // left to the window manager.
  if (spec.x && spec.y)
    gtk_window_move(window, logical(*spec.x), logical(*spec.y));
  else if (spec.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (spec.maximized) gtk_window_maximize(window);
  if (spec.fullscreen) gtk_window_fullscreen(window);
  // This sets the process-wide GTK settings object, so the theme preference applies to every
  // window, not only this one.
  if (spec.theme)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 *spec.theme == Theme::dark ? TRUE : FALSE, nullptr);

  WindowSlot* raw = slot.get();
  // The slot goes into windows_ before the webview is created, so the label lookup already finds
  // it while the webview is being made.
  windows_.emplace(spec.label, std::move(slot));
  WebKitWebView* webview = create_webview(*raw, spec);
  raw->webview = webview;
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  gtk_widget_show(GTK_WIDGET(webview));

  // Every handler gets the raw slot pointer. It stays valid because the slot lives in windows_
  // until on_destroy erases it, which is why that handler touches nothing afterwards.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), raw);

  // Created hidden: the core shows it once the plugins have seen it.
  std::string url = spec.url;
  // An address without a scheme is an app path: leading slashes are dropped and kAppOrigin is
  // prefixed, so "//index.html" becomes kAppOrigin followed by "/index.html".
  if (url.find("://") == std::string::npos) {
    while (!url.empty() && url.front() == '/') url.erase(0, 1);
    url = std::string(kAppOrigin) + "/" + url;
  }
  // The home origin is taken from the final address, after any app prefix has been added.
  raw->home_origin = uri_origin(url);
  webkit_web_view_load_uri(webview, url.c_str());
  return {};
}

Result<void> LinuxBackend::window_show(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  gtk_widget_show(GTK_WIDGET((*slot)->window));
  // Presenting with the X server's time, rather than a "current time" stamp, lets the window
  // manager grant the focus request.
  gtk_window_present_with_time((*slot)->window, server_time((*slot)->window));
  return {};
}

Result<void> LinuxBackend::window_hide(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  gtk_widget_hide(GTK_WIDGET((*slot)->window));
  return {};
}

Result<void> LinuxBackend::window_unminimize(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  gtk_window_deiconify((*slot)->window);
  return {};
}

Result<void> LinuxBackend::window_minimize(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  gtk_window_iconify((*slot)->window);
  return {};
}

Result<void> LinuxBackend::window_focus(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  gtk_window_present_with_time((*slot)->window, server_time((*slot)->window));
  return {};
}

Result<bool> LinuxBackend::window_is_visible(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  return gtk_widget_get_visible(GTK_WIDGET((*slot)->window)) != FALSE;
}

Result<bool> LinuxBackend::window_is_focused(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  const WindowSlot& window = **slot;
  // A minimized window is never reported focused, whatever the X server says about input focus.
  if (window.state & GDK_WINDOW_STATE_ICONIFIED) return false;
  return has_x_input_focus(window.window);
}

Result<bool> LinuxBackend::window_is_minimized(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  return ((*slot)->state & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<std::string> LinuxBackend::window_title(std::string_view label) {
  auto slot = require(label);
  if (!slot) return slot.error();
  const char* title = gtk_window_get_title((*slot)->window);
  return std::string(title ? title : "");
}

Result<WindowPlacement> LinuxBackend::window_placement(std::string_view label) {
  auto found = require(label);
  if (!found) return found.error();
  WindowSlot& slot = **found;
  WindowPlacement placement;
  placement.maximized = gtk_window_is_maximized(slot.window);
  placement.fullscreen = (slot.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  placement.decorated = gtk_window_get_decorated(slot.window);
  placement.visible = gtk_widget_get_visible(GTK_WIDGET(slot.window));
  // While the window is maximized, fullscreen or minimized, the geometry recorded in the normal
  // state is reported, so applying this placement later restores the normal size. Before any
  // normal geometry exists, the current one is used.
  if (slot.has_position && !normal_state(slot)) {
    placement.x = slot.normal_x, placement.y = slot.normal_y;
    placement.width = slot.normal_width, placement.height = slot.normal_height;
  } else {
    gtk_window_get_position(slot.window, &placement.x, &placement.y);
    gtk_window_get_size(slot.window, &placement.width, &placement.height);
  }
  // A window that was never mapped has no position of its own yet.
  placement.has_position = slot.has_position || gtk_widget_get_mapped(GTK_WIDGET(slot.window));
  return placement;
}

// The move and resize come before maximize and fullscreen, so they set the geometry the window
// will return to. A zero or negative size is skipped, and visibility is applied last.
Result<void> LinuxBackend::window_apply_placement(std::string_view label, const WindowPlacement& placement) {
  auto found = require(label);
  if (!found) return found.error();
  GtkWindow* window = (*found)->window;
  gtk_window_set_decorated(window, placement.decorated);
  if (placement.has_position) gtk_window_move(window, placement.x, placement.y);
  if (placement.width > 0 && placement.height > 0) {
    // The default size matters for a window not yet mapped; resize acts on one already shown.
    gtk_window_set_default_size(window, placement.width, placement.height);
    gtk_window_resize(window, placement.width, placement.height);
  }
  if (placement.maximized)
    gtk_window_maximize(window);
  else
    gtk_window_unmaximize(window);
  if (placement.fullscreen)
    gtk_window_fullscreen(window);
  else
    gtk_window_unfullscreen(window);
  if (placement.visible)
    gtk_widget_show(GTK_WIDGET(window));
  else
    gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

}  // namespace platform::linux_backend
