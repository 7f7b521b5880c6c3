#pragma once
#include <memory>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "process": the page's exit(code) and restart().
std::unique_ptr<Plugin> make_process_plugin();

}  // namespace platform
