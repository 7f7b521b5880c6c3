#pragma once
#include <memory>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "notification": desktop notices. Its page script replaces the page's
// Notification with one that goes through the plugin.
std::unique_ptr<Plugin> make_notification_plugin();

}  // namespace platform
