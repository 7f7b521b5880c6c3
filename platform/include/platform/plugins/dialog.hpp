#pragma once
#include <memory>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "dialog": native save, open and message boxes. A file chosen in the save
// dialog joins the fs plugin's run-time scope. Its page script replaces alert and confirm.
std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace platform
