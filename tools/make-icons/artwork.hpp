#pragma once
// What the icons show: the product mark, and the tray's unread badge over it.
#include <cstdint>

#include "raster.hpp"

namespace make_icons {

// The mark is designed on a square of this many units.
inline constexpr double mark_units = 55;
inline constexpr std::uint32_t tray_size = 128;
inline constexpr int badge_images = 11;

// Tray image 0 shows the mark alone, 1 to 9 the badge with that count, 10 the badge "9+".
// The mark fills the transparent canvas; the badge sits on its upper right corner.
Pixels tray_image(int index);
// The mark alone on white, fully opaque, scaled to fill a square of `size` pixels: the
// bundle's icon files and the default window icon.
Pixels app_icon(std::uint32_t size);
// The mark alone filling a square of `size` pixels, transparent outside its rounded
// corners: the icons a desktop shows in its menus and docks.
Pixels installed_icon(std::uint32_t size);

}  // namespace make_icons
