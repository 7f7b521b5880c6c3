#pragma once
// The real backend, for the program's entry to hand to the Builder: GTK 3 on X11, one
// WebKitGTK webview per window.
#include <memory>

#include "platform/backend.hpp"

namespace platform {

std::unique_ptr<Backend> make_linux_backend();

}  // namespace platform
