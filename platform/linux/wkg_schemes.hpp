#pragma once
// The two custom schemes of a web context: the application's own pages and the bridge.
#include <webkit2/webkit2.h>

namespace platform::linux_backend {

class LinuxBackend;

// Registers both schemes on the context and marks them for the engine's security rules.
void register_schemes(WebKitWebContext* context, LinuxBackend& backend);

}  // namespace platform::linux_backend
