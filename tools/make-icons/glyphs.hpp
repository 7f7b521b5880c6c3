#pragma once
// The badge's digits, drawn as strokes so no font file is needed.
#include <string_view>

#include "raster.hpp"

namespace make_icons {

// White-on-red badge text such as "7" or "9+", centred on `centre`; `height` is the
// height of a digit's centreline and `weight` the stroke width, both in scene units.
ShapePtr badge_text(std::string_view text, Point centre, double height, double weight);

}  // namespace make_icons
