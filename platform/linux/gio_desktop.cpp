// Desktop services through GIO: notifications and the default handler of an address.
#include "linux_backend.hpp"

namespace platform::linux_backend {
namespace {

// The application action that each notice names as its default: the one a click on the notice
// invokes (the notification server's "default" action, or a desktop shell's activation of it).
constexpr const char* kNoticeClickAction = "notice-clicked";

void on_notice_click(GSimpleAction*, GVariant*, gpointer data) {
  auto* backend = static_cast<LinuxBackend*>(data);
  backend->require_main("notice click");
  backend->host().on_notice_clicked();
}

}  // namespace

void LinuxBackend::register_notifications() {
  // GNotification needs a registered GApplication. It only carries the notifications and the
  // action their click invokes: no uniqueness (the single-instance plugin owns that), never
  // run. GTK runs the default main context, which delivers the server's signals.
  const std::string& id = context_->configuration.identifier;
  if (!g_application_id_is_valid(id.c_str())) {
    notification_error_ = "notifications need a valid application identifier, not " + id;
    return;
  }
  auto application = GObjectPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  auto click = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kNoticeClickAction, nullptr));
  g_signal_connect(click.get(), "activate", G_CALLBACK(on_notice_click), this);
  g_action_map_add_action(G_ACTION_MAP(application.get()), G_ACTION(click.get()));
  GErrorSlot error;
  // Without a session bus this fails; the program runs on without notifications.
  if (!g_application_register(application.get(), nullptr, error.out())) {
    notification_error_ = "notifications unavailable: " + error.message("no session bus");
    return;
  }
  application_ = std::move(application);
}

void LinuxBackend::unregister_notifications() {
  // The action calls back into this backend: it goes first.
  if (application_) g_action_map_remove_action(G_ACTION_MAP(application_.get()), kNoticeClickAction);
  application_ = {};
}

Result<void> LinuxBackend::notify(std::string title, std::string body) {
  require_main("notify");
  if (!application_) return make_error(notification_error_.empty() ? "notifications unavailable" : notification_error_);
  auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
  if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());
  // The icon installed in the hicolor theme under the application identifier.
  auto icon = GObjectPtr<GIcon>::adopt(g_themed_icon_new(context_->configuration.identifier.c_str()));
  g_notification_set_icon(notification.get(), icon.get());
  g_notification_set_default_action(notification.get(), (std::string("app.") + kNoticeClickAction).c_str());
  g_application_send_notification(application_.get(), nullptr, notification.get());
  return {};
}

Result<void> LinuxBackend::open_uri(std::string uri) {
  require_main("open_uri");
  GErrorSlot error;
  // GIO's default handler for the scheme; the address never reaches a shell.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    return make_error("cannot open " + uri + ": " + error.message("no handler"));
  return {};
}

}  // namespace platform::linux_backend
