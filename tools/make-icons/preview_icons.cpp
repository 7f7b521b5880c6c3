// preview-icons <icons dir> <output dir>: each tray image as a tray host shows it, scaled
// down to 22 and 16 pixels with an area filter, and one sheet of them all over a dark and
// a light panel, enlarged without smoothing so each pixel can be seen.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "artwork.hpp"
#include "files.hpp"
#include "icon_set.hpp"
#include "platform/image.hpp"
#include "png_writer.hpp"

namespace {

namespace fs = std::filesystem;
using make_icons::Pixels;

constexpr std::uint32_t preview_sizes[] = {22, 16};
constexpr std::uint32_t zoom = 8;
constexpr std::uint32_t gap = 16;
constexpr make_icons::Rgb panels[] = {{0x2B, 0x2B, 0x2B}, {0xE8, 0xE8, 0xE8}};

// Puts `image` enlarged `zoom` times, blended over `panel`, at (left, top) of the sheet.
void paste(Pixels& sheet, const Pixels& image, std::uint32_t left, std::uint32_t top,
           make_icons::Rgb panel) {
  for (std::uint32_t y = 0; y < image.height * zoom; ++y) {
    for (std::uint32_t x = 0; x < image.width * zoom; ++x) {
      const std::uint8_t* p = &image.rgba[((y / zoom) * image.width + x / zoom) * 4];
      std::uint8_t* q = &sheet.rgba[((top + y) * sheet.width + left + x) * 4];
      const auto over = [a = p[3]](std::uint8_t c, std::uint8_t under) {
        return static_cast<std::uint8_t>((c * a + under * (255 - a) + 127) / 255);
      };
      q[0] = over(p[0], panel.r);
      q[1] = over(p[1], panel.g);
      q[2] = over(p[2], panel.b);
      q[3] = 0xFF;
    }
  }
}

void generate(const fs::path& icons, const fs::path& out) {
  // Columns: each size over each panel.
  std::uint32_t width = gap, height = gap;
  for (std::uint32_t size : preview_sizes) width += std::size(panels) * (size * zoom + gap);
  const std::uint32_t row = preview_sizes[0] * zoom + gap;
  height += make_icons::badge_images * row;
  Pixels sheet{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0xFF)};

  for (int i = 0; i < make_icons::badge_images; ++i) {
    const auto path = icons / make_icons::tray_image_path(i);
    auto decoded = platform::image_from_png(make_icons::read_file(path));
    if (!decoded) throw std::runtime_error(path.string() + ": " + decoded.error().message);
    const Pixels image{decoded->width, decoded->height, std::move(decoded->rgba)};
    std::uint32_t left = gap;
    for (std::uint32_t size : preview_sizes) {
      const Pixels small = make_icons::scale_area(image, size, size);
      make_icons::write_file(out / ("unread-" + std::to_string(i) + "-" + std::to_string(size) + ".png"),
                 make_icons::encode_png(small, make_icons::Metadata::none));
      for (const auto& panel : panels) {
        paste(sheet, small, left, gap + static_cast<std::uint32_t>(i) * row, panel);
        left += size * zoom + gap;
      }
    }
  }
  make_icons::write_file(out / "sheet.png", make_icons::encode_png(sheet, make_icons::Metadata::none));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: preview-icons <icons dir> <output dir>\n");
    return 2;
  }
  try {
    generate(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "preview-icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
