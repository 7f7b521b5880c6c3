#pragma once
// The start-at-login plugin: an XDG autostart entry that starts the running executable,
// without arguments, when the user signs in.
#include <memory>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "autostart": the page's enable(), disable() and isEnabled().
std::unique_ptr<Plugin> make_autostart_plugin();

}  // namespace platform
