#pragma once
// What the machine's EGL devices say about how the webview can draw.
#include <span>
#include <string_view>

namespace platform::linux_backend {

// True when every rendering device EGL lists is a software rasterizer (Mesa's llvmpipe and
// kin): whatever display the engine opens, it composites on the CPU. False when any device is
// hardware, and when the list cannot be had (no device enumeration): then nothing is known.
// Asked once per process.
bool only_software_rendering();

// The rule on each device's extension string, apart from EGL: true for one or more devices,
// all of them software; false for none.
bool all_software(std::span<const std::string_view> device_extensions);

}  // namespace platform::linux_backend
