#pragma once
#include <memory>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "clipboard-manager": the page can put text on the clipboard.
std::unique_ptr<Plugin> make_clipboard_manager_plugin();

}  // namespace platform
