#include "artwork.hpp"

#include <optional>
#include <string>
#include <vector>

#include "glyphs.hpp"

namespace make_icons {
namespace {

constexpr Rgb white{0xFF, 0xFF, 0xFF};
constexpr Rgb blue{0x25, 0x63, 0xEB};
constexpr Rgb red{0xEF, 0x44, 0x44};

constexpr double tile_radius = 12;
// On white the tile stays half a unit in from the edge, so its soft edge is inside the square.
constexpr Box inset_tile{0.5, 0.5, mark_units - 0.5, mark_units - 0.5};
// Over nothing it reaches the edges: the soft edge is the alpha of the outermost pixels.
constexpr Box full_tile{0, 0, mark_units, mark_units};

// The badge, in pixels of the tray image: a disc over the tile's upper right corner, more
// than half the canvas across, cut out of the mark with a thin clear ring so that it stands
// apart from the blue and from the emblem whatever the panel's colour. Its centre and the
// count's cells sit on the grid of the image scaled to 16 pixels (8 by 8 here), so that
// there the count's strokes are whole pixels.
constexpr double grid = tray_size / 16.0;
constexpr double badge_radius = 5.5 * grid;
constexpr double badge_ring = grid / 2;
constexpr Point badge_centre{10.5 * grid, 5.5 * grid};

std::vector<Layer> mark(Box tile) {
  std::vector<Layer> layers;
  layers.push_back({rounded_rect(tile, tile_radius), blue});
  // A speech bubble with its tail at the lower left, and three dots of someone typing.
  layers.push_back({union_of({rounded_rect({12, 13, 43, 37}, 10),
                              polygon({{16, 30}, {25, 36.5}, {12.5, 44.5}})}),
                    white});
  for (double x : {19.5, 27.5, 35.5}) layers.push_back({disc({x, 25}, 2.7), blue});
  return layers;
}

}  // namespace

Pixels tray_image(int index) {
  Scene scene{std::nullopt, {}};
  for (const Layer& layer : mark(full_tile)) {
    scene.layers.push_back({scaled(layer.shape, tray_size / mark_units), layer.colour});
  }
  if (index > 0) {
    const std::string count = index < 10 ? std::to_string(index) : "9+";
    scene.layers.push_back({disc(badge_centre, badge_radius + badge_ring), std::nullopt});
    scene.layers.push_back({disc(badge_centre, badge_radius), red});
    scene.layers.push_back({badge_text(count, badge_centre, grid), white});
  }
  return render(scene, tray_size, tray_size, 1);
}

Pixels app_icon(std::uint32_t size) {
  return render({white, mark(inset_tile)}, size, size, size / mark_units);
}

Pixels installed_icon(std::uint32_t size) {
  return render({std::nullopt, mark(full_tile)}, size, size, size / mark_units);
}

}  // namespace make_icons
