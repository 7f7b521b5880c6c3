// The committed icon files and the copies compiled into the program, checked with the
// framework's PNG decoder and by reading their containers byte by byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "context/window_icon.hpp"
#include "platform/image.hpp"
#include "tray/unread_images.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
const std::filesystem::path icons_dir = VELTAR_ICONS_DIR;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 8 | b[at + 1];
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

struct Chunk {
  std::string type;
  std::span<const std::uint8_t> data;
};

// The chunks of a PNG file in order; fails the test on a bad signature, length or CRC.
std::vector<Chunk> chunks_of(std::span<const std::uint8_t> png) {
  static const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> out;
  if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return out;
  }
  for (std::size_t at = 8; at < png.size();) {
    if (png.size() - at < 12 || png.size() - at - 12 < be32(png, at)) {
      ADD_FAILURE() << "chunk runs past the end at " << at;
      return out;
    }
    const std::uint32_t length = be32(png, at);
    const auto typed = png.subspan(at + 4, 4 + length);
    EXPECT_EQ(crc32(0, typed.data(), static_cast<uInt>(typed.size())), be32(png, at + 8 + length))
        << "CRC of chunk at " << at;
    out.push_back({std::string(typed.begin(), typed.begin() + 4), typed.subspan(4)});
    at += 12 + length;
  }
  return out;
}

// PixelXDimension and PixelYDimension from an Exif block, by way of the Exif IFD pointer.
std::pair<std::uint32_t, std::uint32_t> exif_pixel_dimensions(std::span<const std::uint8_t> tiff) {
  const bool big = tiff[0] == 'M';
  const auto u16 = [&](std::size_t at) { return big ? be16(tiff, at) : le16(tiff, at); };
  const auto u32 = [&](std::size_t at) { return big ? be32(tiff, at) : le32(tiff, at); };
  EXPECT_EQ(u16(2), 42u) << "TIFF magic";
  std::map<std::uint32_t, std::uint32_t> tags;
  const auto read_ifd = [&](std::size_t ifd) {
    for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
      const std::size_t entry = ifd + 2 + 12 * i;
      const std::uint32_t type = u16(entry + 2);
      tags[u16(entry)] = type == 3 ? u16(entry + 8) : u32(entry + 8);
    }
  };
  read_ifd(u32(4));
  if (tags.count(0x8769) == 0) return {0, 0};
  read_ifd(tags[0x8769]);
  return {tags[0xA002], tags[0xA003]};
}

platform::Image decoded(std::span<const std::uint8_t> png) {
  auto image = platform::image_from_png(png);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().message);
  return image.ok() ? std::move(image).value() : platform::Image{};
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb white{0xFF, 0xFF, 0xFF};
constexpr Rgb blue{0x25, 0x63, 0xEB};
constexpr Rgb red{0xEF, 0x44, 0x44};

Rgb pixel(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

bool all_opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0xFF) return false;
  }
  return true;
}

// --- tray images ------------------------------------------------------------------------

class TrayImage : public testing::TestWithParam<std::size_t> {};

TEST_P(TrayImage, CompiledBytesAreTheCommittedFile) {
  const auto png = veltar::tray::unread_png(GetParam());
  const Bytes file = read_file(icons_dir / "tray" / ("unread-" + std::to_string(GetParam()) + ".png"));
  EXPECT_TRUE(std::equal(png.begin(), png.end(), file.begin(), file.end()));
  EXPECT_LT(png.size(), 4096u) << "a small drawing should compress to a few kilobytes";
}

TEST_P(TrayImage, ChunksAreExactlyThoseOfTheFormat) {
  const auto chunks = chunks_of(veltar::tray::unread_png(GetParam()));
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "sRGB", "eXIf", "IDAT", "IEND"}));

  EXPECT_EQ(Bytes(chunks[0].data.begin(), chunks[0].data.end()),
            (Bytes{0, 0, 0, 128, 0, 0, 0, 128, 8, 6, 0, 0, 0}))
      << "128 by 128, 8-bit RGBA, not interlaced";
  EXPECT_EQ(Bytes(chunks[1].data.begin(), chunks[1].data.end()), Bytes{0}) << "perceptual intent";
  ASSERT_EQ(chunks[2].data.size(), 56u);
  EXPECT_EQ(exif_pixel_dimensions(chunks[2].data), std::make_pair(128u, 128u));
  EXPECT_TRUE(chunks[4].data.empty());
}

TEST_P(TrayImage, DecodesToAnOpaqueMarkWithTheBadgeOnlyWhereItBelongs) {
  const std::size_t index = GetParam();
  const auto image = decoded(veltar::tray::unread_png(index));
  ASSERT_EQ(image.width, 128u);
  ASSERT_EQ(image.height, 128u);
  ASSERT_EQ(image.rgba.size(), 65536u);
  EXPECT_TRUE(all_opaque(image.rgba));

  std::size_t blues = 0, reds = 0, reddish_outside_badge = 0, not_white_outside_mark = 0;
  for (std::uint32_t y = 0; y < 128; ++y) {
    for (std::uint32_t x = 0; x < 128; ++x) {
      const Rgb c = pixel(image, x, y);
      blues += c == blue;
      reds += c == red;
      const bool reddish = c.r > c.g + 64 && c.r > c.b + 64;
      const bool in_badge = x >= 28 && x <= 53 && y >= 1 && y <= 25;
      reddish_outside_badge += reddish && !in_badge;
      not_white_outside_mark += (x > 54 || y > 54) && !(c == white);
    }
  }
  EXPECT_EQ(not_white_outside_mark, 0u) << "the canvas beyond the top-left 55 by 55 is white";
  EXPECT_GT(blues, 1000u) << "the blue tile";
  EXPECT_EQ(reddish_outside_badge, 0u);
  if (index == 0) {
    EXPECT_EQ(reds, 0u) << "no badge for no unread conversations";
  } else {
    EXPECT_GT(reds, 200u) << "a red disc about 25 pixels across";
    std::size_t white_in_disc = 0;
    for (std::uint32_t y = 4; y <= 23; ++y) {
      for (std::uint32_t x = 31; x <= 51; ++x) {
        const double dx = x + 0.5 - 41, dy = y + 0.5 - 13.5;
        white_in_disc += dx * dx + dy * dy < 9.0 * 9.0 && pixel(image, x, y) == white;
      }
    }
    EXPECT_GT(white_in_disc, 15u) << "the count is written on the disc";
  }
}

INSTANTIATE_TEST_SUITE_P(AllCounts, TrayImage, testing::Range<std::size_t>(0, 11));

TEST(TrayImages, EachCountLooksDifferent) {
  std::vector<Bytes> pixels;
  for (std::size_t i = 0; i < veltar::tray::unread_image_count; ++i) {
    pixels.push_back(decoded(veltar::tray::unread_png(i)).rgba);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(pixels[i], pixels[j]) << i << " and " << j;
  }
}

TEST(TrayImages, IndexBeyondTheLastIsEmpty) {
  EXPECT_FALSE(veltar::tray::unread_png(10).empty());
  EXPECT_TRUE(veltar::tray::unread_png(11).empty());
  EXPECT_TRUE(veltar::tray::unread_png(std::numeric_limits<std::size_t>::max()).empty());
}

// --- application icons ------------------------------------------------------------------

struct AppPng {
  const char* file;
  std::uint32_t size;
  friend void PrintTo(const AppPng& p, std::ostream* os) { *os << p.file; }
};

class AppIcon : public testing::TestWithParam<AppPng> {};

TEST_P(AppIcon, IsTheOpaqueMarkAtItsSize) {
  const Bytes png = read_file(icons_dir / GetParam().file);
  std::vector<std::string> types;
  for (const Chunk& c : chunks_of(png)) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "sRGB", "IDAT", "IEND"}));
  const auto image = decoded(png);
  const std::uint32_t n = GetParam().size;
  ASSERT_EQ(image.width, n);
  ASSERT_EQ(image.height, n);
  EXPECT_TRUE(all_opaque(image.rgba));
  // Blue tile near the left edge, white bubble in the middle, no badge red anywhere.
  EXPECT_EQ(pixel(image, n / 10, n / 2), blue);
  EXPECT_EQ(pixel(image, n / 2, n * 3 / 10), white);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    ASSERT_FALSE(image.rgba[i] > image.rgba[i + 1] + 64) << "reddish pixel " << i / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AppIcon,
                         testing::Values(AppPng{"32x32.png", 32}, AppPng{"128x128.png", 128},
                                         AppPng{"128x128@2x.png", 256}),
                         [](const auto& info) { return "size_" + std::to_string(info.param.size); });

TEST(AppIcons, IcoHasPngEntriesForTheUsualSizes) {
  const Bytes ico = read_file(icons_dir / "icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u) << "an icon, not a cursor";
  const std::uint32_t count = le16(ico, 4);
  ASSERT_GE(ico.size(), 6 + 16u * count);
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t side = ico[entry] == 0 ? 256 : ico[entry];
    EXPECT_EQ(ico[entry + 1], ico[entry]) << "square";
    EXPECT_EQ(le16(ico, entry + 6), 32u) << "bits per pixel";
    const std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    ASSERT_LE(std::uint64_t{offset} + length, ico.size());
    const auto image = decoded(std::span(ico).subspan(offset, length));
    EXPECT_EQ(image.width, side);
    EXPECT_EQ(image.height, side);
    EXPECT_TRUE(all_opaque(image.rgba));
    sizes.push_back(side);
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 48, 256}));
}

TEST(AppIcons, IcnsEntriesFillTheFileAndHoldPngsOfTheirTypeSize) {
  const Bytes icns = read_file(icons_dir / "icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  const std::map<std::string, std::uint32_t> side_of{
      {"icp4", 16}, {"icp5", 32}, {"ic07", 128}, {"ic08", 256}, {"ic09", 512}};
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at < icns.size()) {
    ASSERT_LE(at + 8, icns.size());
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at),
                           icns.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    const std::uint32_t length = be32(icns, at + 4);
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    ASSERT_EQ(side_of.count(type), 1u) << type;
    const auto image = decoded(std::span(icns).subspan(at + 8, length - 8));
    EXPECT_EQ(image.width, side_of.at(type)) << type;
    EXPECT_EQ(image.height, side_of.at(type)) << type;
    types.push_back(type);
    at += length;
  }
  EXPECT_EQ(at, icns.size());
  EXPECT_NE(std::find(types.begin(), types.end(), "ic07"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "ic08"), types.end());
}

// --- default window icon ----------------------------------------------------------------

TEST(WindowIcon, IsThe32PixelAppIconDecodedAndReferencedInPlace) {
  const auto rgba = veltar::context::default_window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  EXPECT_EQ(veltar::context::default_window_icon_width * veltar::context::default_window_icon_height * 4,
            rgba.size());
  EXPECT_TRUE(all_opaque(rgba));
  const auto image = decoded(read_file(icons_dir / "32x32.png"));
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), image.rgba.begin(), image.rgba.end()));
  EXPECT_EQ(veltar::context::default_window_icon_rgba().data(), rgba.data()) << "no copy per call";
}

}  // namespace
