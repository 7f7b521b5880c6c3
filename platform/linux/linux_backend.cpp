#include "linux_backend.hpp"
#include "platform/linux/backend.hpp"

#include <cstdio>

#include "platform/fatal.hpp"
#include "sni_tray.hpp"
#include "x11_hotkeys.hpp"

namespace platform::linux_backend {

// ---- loop -------------------------------------------------------------------------------

bool MainLoop::post(std::function<void()> task) {
  if (quitting.load()) return false;
  // g_idle_add_full, not g_main_context_invoke: invoke runs the task inline when the caller
  // owns the context, and a post must never re-enter the caller.
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

struct LinuxBackend::Extras {
  std::map<std::string, std::unique_ptr<SniTray>, std::less<>> trays;
  std::unique_ptr<X11Hotkeys> hotkeys;
};

LinuxBackend::LinuxBackend() : loop_(std::make_shared<MainLoop>()), extras_(std::make_unique<Extras>()) {
  loop_->main_thread = std::this_thread::get_id();
}

LinuxBackend::~LinuxBackend() {
  close_all_dialogs();
  unregister_notifications();
  // The signal handlers point at the slots: cut them before the windows go, so destroying a
  // window calls nothing back in a backend that is half gone.
  auto windows = std::move(windows_);
  for (auto& [label, slot] : windows) {
    slot->backend = nullptr;
    g_signal_handlers_disconnect_by_data(slot->webview, slot.get());
    g_signal_handlers_disconnect_by_data(slot->window, slot.get());
    gtk_widget_destroy(GTK_WIDGET(slot->window));
  }
  extras_.reset();
}

Result<void> LinuxBackend::init(BackendHost& host, const Context& context, const AppPaths& paths) {
  host_ = &host;
  context_ = &context;
  paths_ = paths;
  loop_->main_thread = std::this_thread::get_id();

  // Global hot keys and the window placement need X11; GTK would pick Wayland when it can.
  gdk_set_allowed_backends("x11");
  // The window's WM_CLASS then names the desktop entry (<identifier>.desktop), so docks and
  // notices show the program with the entry's name and icon.
  if (!context.configuration.identifier.empty()) g_set_prgname(context.configuration.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the X11 display");
  loop_->loop.reset(g_main_loop_new(nullptr, FALSE));

  const IconView& icon = context.window_icon;
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GBytesPtr pixels(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width) * 4));
    gtk_window_set_default_icon(pixbuf.get());
  }

  register_notifications();
  return {};
}

void LinuxBackend::run() {
  if (!loop_->loop || loop_->quitting.load()) return;
  g_main_loop_run(loop_->loop.get());
}

void LinuxBackend::quit() {
  loop_->quitting.store(true);
  if (loop_->loop) g_main_loop_quit(loop_->loop.get());  // safe from any thread
}

bool LinuxBackend::is_main_thread() const { return std::this_thread::get_id() == loop_->main_thread; }

void LinuxBackend::require_main(const char* operation) const {
  if (!is_main_thread()) fatal(std::string("LinuxBackend::") + operation + " must run on the main thread");
}

bool LinuxBackend::post(std::function<void()> task) { return loop_->post(std::move(task)); }

// ---- tray and hot keys ------------------------------------------------------------------

Result<void> LinuxBackend::tray_create(const TrayModel& model) {
  require_main("tray_create");
  if (extras_->trays.count(model.id)) return make_error("a tray with the id " + model.id + " exists");
  BackendHost* host = host_;
  std::string id = model.id;
  auto tray = SniTray::create(
      model, [host, id](std::string_view item) { host->on_menu_event(id, item); },
      [host, id](const TrayIconEvent& event) {
        TrayIconEvent copy = event;
        copy.id = id;
        host->on_tray_event(id, copy);
      });
  if (!tray) return tray.error();
  extras_->trays.emplace(model.id, std::move(*tray));
  return {};
}

Result<void> LinuxBackend::tray_update(const TrayModel& model) {
  require_main("tray_update");
  auto it = extras_->trays.find(model.id);
  if (it == extras_->trays.end()) return make_error("tray not found: " + model.id);
  return it->second->update(model);
}

Result<void> LinuxBackend::tray_remove(std::string_view id) {
  require_main("tray_remove");
  auto it = extras_->trays.find(id);
  if (it == extras_->trays.end()) return make_error("tray not found: " + std::string(id));
  // The request may come from inside the tray's own menu handler: the item goes away once
  // that handler has returned, not under its feet.
  auto tray = std::make_shared<std::unique_ptr<SniTray>>(std::move(it->second));
  extras_->trays.erase(it);
  if (!loop_->post([tray] { tray->reset(); })) tray->reset();
  return {};
}

Result<bool> LinuxBackend::tray_host_present() {
  require_main("tray_host_present");
  for (const auto& [id, tray] : extras_->trays)
    if (tray->host_registered()) return true;
  return false;
}

Result<void> LinuxBackend::hotkey_register(const Shortcut& shortcut) {
  require_main("hotkey_register");
  if (!extras_->hotkeys) {
    BackendHost* host = host_;
    extras_->hotkeys = X11Hotkeys::create([host](std::uint64_t id, bool pressed) { host->on_hotkey(id, pressed); });
    if (!extras_->hotkeys) return make_error("global shortcuts need an X11 display");
  }
  return extras_->hotkeys->register_shortcut(shortcut);
}

Result<void> LinuxBackend::hotkey_unregister(const Shortcut& shortcut) {
  require_main("hotkey_unregister");
  if (!extras_->hotkeys) return make_error("shortcut not registered");
  return extras_->hotkeys->unregister_shortcut(shortcut);
}

}  // namespace platform::linux_backend

namespace platform {

std::unique_ptr<Backend> make_linux_backend() { return std::make_unique<linux_backend::LinuxBackend>(); }

}  // namespace platform
