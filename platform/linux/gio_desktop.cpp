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
  GError* error = nullptr;
  // Without a session bus this fails; the program runs on without notifications.
  if (!g_application_register(application.get(), nullptr, &error)) {
    notification_error_ = std::string("notifications unavailable: ") + (error ? error->message : "no session bus");
    g_clear_error(&error);
    return;
  }
  application_ = std::move(application);
}

Result<void> LinuxBackend::notify(std::string title, std::string body) {
  require_main("notify");
  if (!application_) return make_error(notification_error_.empty() ? "notifications unavailable" : notification_error_);
  GNotification* notification = g_notification_new(title.c_str());
  if (!body.empty()) g_notification_set_body(notification, body.c_str());
  g_application_send_notification(application_.get(), nullptr, notification);
  g_object_unref(notification);
  return {};
}

Result<void> LinuxBackend::open_uri(std::string uri) {
  require_main("open_uri");
  GError* error = nullptr;
  // GIO's default handler for the scheme; the address never reaches a shell.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = std::string("cannot open ") + uri + ": " + (error ? error->message : "no handler");
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

}  // namespace platform::linux_backend
