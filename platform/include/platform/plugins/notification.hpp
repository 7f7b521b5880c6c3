#pragma once
#include <functional>
#include <memory>

#include "platform/app.hpp"
#include "platform/plugin.hpp"

namespace platform {

// Called on the main thread when the user clicks one of the application's notices.
using NoticeClickHandler = std::function<void(AppHandle&)>;

// Registered as "notification": desktop notices. Its page script replaces the page's
// Notification with one that goes through the plugin. Without a handler a click on a notice
// does nothing but close it.
std::unique_ptr<Plugin> make_notification_plugin(NoticeClickHandler on_click = {});

}  // namespace platform
