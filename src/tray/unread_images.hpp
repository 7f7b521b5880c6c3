#pragma once
// The tray's eleven ready-made PNG files, compiled into the program: 0 is the mark alone,
// 1 to 9 carry that count and 10 carries "9+".
#include <cstddef>
#include <cstdint>
#include <span>

namespace veltar::tray {

inline constexpr std::size_t unread_image_count = 11;

// The PNG file's bytes for index 0 to 10; empty for any other index.
std::span<const std::uint8_t> unread_png(std::size_t index);

}  // namespace veltar::tray
