#pragma once
// The badge's count, drawn on a grid of square cells so no font file is needed. The glyphs
// are made for the smallest tray: with cells of one pixel at 16 pixels their strokes fall on
// whole pixels there, two cells wide in the single digits.
#include <string_view>

#include "raster.hpp"

namespace make_icons {

// A count such as "7" (five cells by seven) or "9+" (nine cells by seven), each cell `cell`
// scene units square with rounded outer corners, centred on `centre` as near as a grid of
// whole cells from the origin allows.
ShapePtr badge_text(std::string_view text, Point centre, double cell);

}  // namespace make_icons
