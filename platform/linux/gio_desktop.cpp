// Desktop services through GIO: notifications and the default handler of an address.
#include "linux_backend.hpp"

namespace platform::linux_backend {

void LinuxBackend::register_notifications() {
  // GNotification needs a registered GApplication. It only carries the notifications: no
  // uniqueness (the single-instance plugin owns that), no activation, never run.
  const std::string& id = context_->configuration.identifier;
  if (!g_application_id_is_valid(id.c_str())) {
    notification_error_ = "notifications need a valid application identifier, not " + id;
    return;
  }
  auto application = GObjectPtr<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE));
  GErrorSlot error;
  // Without a session bus this fails; the program runs on without notifications.
  if (!g_application_register(application.get(), nullptr, error.out())) {
    notification_error_ = "notifications unavailable: " + error.message("no session bus");
    return;
  }
  application_ = std::move(application);
}

Result<void> LinuxBackend::notify(std::string title, std::string body) {
  require_main("notify");
  if (!application_) return make_error(notification_error_.empty() ? "notifications unavailable" : notification_error_);
  auto notification = GObjectPtr<GNotification>::adopt(g_notification_new(title.c_str()));
  if (!body.empty()) g_notification_set_body(notification.get(), body.c_str());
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
