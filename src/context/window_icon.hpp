#pragma once
// The icon the framework gives a window that sets none: 32x32.png decoded when the program
// is built, kept as static data.
#include <cstdint>
#include <span>

namespace veltar::context {

inline constexpr std::uint32_t default_window_icon_width = 32;
inline constexpr std::uint32_t default_window_icon_height = 32;

// 8-bit RGBA, rows top to bottom, every pixel opaque; 4,096 bytes.
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace veltar::context
