#pragma once
#include <memory>

#include "platform/plugin.hpp"

namespace platform {

// Registered as "opener": addresses the grant's scope admits go to the system's default
// handler. Its page script hands links that leave the page to it.
std::unique_ptr<Plugin> make_opener_plugin();

}  // namespace platform
