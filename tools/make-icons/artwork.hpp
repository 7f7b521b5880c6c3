#pragma once
// What the icons show: the product mark, and the tray's unread badge over it.
#include <cstdint>

#include "raster.hpp"

namespace make_icons {

// The mark is designed on a square of this many units; in the tray images one unit is
// one pixel, so the mark fills the top-left 55 by 55 pixels.
inline constexpr double mark_units = 55;
inline constexpr std::uint32_t tray_size = 128;
inline constexpr int badge_images = 11;

// Tray image 0 shows the mark alone, 1 to 9 the badge with that count, 10 the badge "9+".
Pixels tray_image(int index);
// The mark alone, scaled to fill a square of `size` pixels.
Pixels app_icon(std::uint32_t size);

}  // namespace make_icons
