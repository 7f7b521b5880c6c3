#include "artwork.hpp"

#include <string>

#include "glyphs.hpp"

namespace make_icons {
namespace {

constexpr Rgb white{0xFF, 0xFF, 0xFF};
constexpr Rgb blue{0x25, 0x63, 0xEB};
constexpr Rgb red{0xEF, 0x44, 0x44};

// Half a unit in from the edge, so the tile's edge is soft and stays inside the square.
constexpr Box tile{0.5, 0.5, mark_units - 0.5, mark_units - 0.5};
constexpr double tile_radius = 12;

// The badge: a disc 25 units across over the tile's upper right corner, with a thin
// white ring that keeps it apart from the blue.
constexpr Point badge_centre{41, 13.5};
constexpr double badge_radius = 12.5;
constexpr double badge_ring = 1.5;

Scene mark() {
  Scene scene{white, {}};
  scene.layers.push_back({rounded_rect(tile, tile_radius), blue});
  // A speech bubble with its tail at the lower left, and three dots of someone typing.
  scene.layers.push_back({union_of({rounded_rect({12, 13, 43, 37}, 10),
                                    polygon({{16, 30}, {25, 36.5}, {12.5, 44.5}})}),
                          white});
  for (double x : {19.5, 27.5, 35.5}) scene.layers.push_back({disc({x, 25}, 2.7), blue});
  return scene;
}

}  // namespace

Pixels tray_image(int index) {
  Scene scene = mark();
  if (index > 0) {
    const std::string count = index < 10 ? std::to_string(index) : "9+";
    const bool wide = count.size() > 1;
    scene.layers.push_back({disc(badge_centre, badge_radius + badge_ring), white});
    scene.layers.push_back({disc(badge_centre, badge_radius), red});
    scene.layers.push_back(
        {badge_text(count, badge_centre, wide ? 8.6 : 10.4, wide ? 2.3 : 2.5), white});
  }
  return render(scene, tray_size, tray_size, 1);
}

Pixels app_icon(std::uint32_t size) { return render(mark(), size, size, size / mark_units); }

}  // namespace make_icons
