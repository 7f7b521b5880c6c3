// The committed icon files and the copies compiled into the program, checked with the
// framework's PNG decoder and by reading their containers byte by byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "context/window_icon.hpp"
#include "platform/image.hpp"
#include "raster.hpp"
#include "tray/unread_images.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Set at build time; every committed icon is read relative to this folder.
const std::filesystem::path icons_dir = VELTAR_ICONS_DIR;

// A file that fails to open records a failure but lets the test go on with empty bytes.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Big-endian: the bytes 00 00 00 80 give 128; the caller must make sure that four bytes exist from
// `at`.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 8 | b[at + 1];
}
// Little-endian, as the ICO directory and little-endian TIFF store their fields.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8;
}
// Built from two 16-bit halves: the bytes 80 00 00 00 give 128.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// `data` points into the buffer handed to chunks_of, so that buffer must outlive the chunk.
struct Chunk {
  std::string type;
  std::span<const std::uint8_t> data;
};

// The chunks of a PNG file in order; fails the test on a bad signature, length or CRC.
std::vector<Chunk> chunks_of(std::span<const std::uint8_t> png) {
  // The eight bytes every PNG file starts with.
  static const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> out;
  if (png.size() < 8 || !std::equal(signature.begin(), signature.end(), png.begin())) {
    ADD_FAILURE() << "no PNG signature";
    return out;
  }
  // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so it takes 12 +
  // length bytes.
  for (std::size_t at = 8; at < png.size();) {
    // The test is written with subtractions so that a huge length read from the file cannot
    // overflow `at + 12 + length`.
    if (png.size() - at < 12 || png.size() - at - 12 < be32(png, at)) {
      ADD_FAILURE() << "chunk runs past the end at " << at;
      return out;
    }
    const std::uint32_t length = be32(png, at);
    // The CRC covers the type and the data but not the length, so one span holds both: the first
    // four bytes are the type and the rest is the data.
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
  // An Exif block opens with "MM" for big-endian or "II" for little-endian; any byte other than
  // 'M' is read as little-endian.
  const bool big = tiff[0] == 'M';
  const auto u16 = [&](std::size_t at) { return big ? be16(tiff, at) : le16(tiff, at); };
  const auto u32 = [&](std::size_t at) { return big ? be32(tiff, at) : le32(tiff, at); };
  EXPECT_EQ(u16(2), 42u) << "TIFF magic";
  std::map<std::uint32_t, std::uint32_t> tags;
  const auto read_ifd = [&](std::size_t ifd) {
    // An IFD is a 2-byte entry count followed by 12-byte entries, each holding a tag, a type, a
    // count and a 4-byte value field.
    for (std::uint32_t i = 0, n = u16(ifd); i < n; ++i) {
      const std::size_t entry = ifd + 2 + 12 * i;
      const std::uint32_t type = u16(entry + 2);
      // Type 3 is a 16-bit SHORT held in the first two bytes of the value field; every other type
      // is read as a 32-bit value. A later IFD overwrites a tag it shares with an earlier one.
      tags[u16(entry)] = type == 3 ? u16(entry + 8) : u32(entry + 8);
    }
  };
  // The offset of the first IFD sits at byte 4 of the block.
  read_ifd(u32(4));
  // No Exif IFD pointer gives {0, 0}, which will not equal any real size.
  if (tags.count(0x8769) == 0) return {0, 0};
  read_ifd(tags[0x8769]);
  // A missing dimension tag reads as 0, because the map's operator[] inserts a zero.
  return {tags[0xA002], tags[0xA003]};
}

// A PNG that fails to decode records the error and yields an empty image, so the size assertions
// that follow stop the test.
platform::Image decoded(std::span<const std::uint8_t> png) {
  auto image = platform::image_from_png(png);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error().message);
  return image.ok() ? std::move(image).value() : platform::Image{};
}

struct Rgb {
  std::uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
// The exact colours the tile, the bubble and the badge are compared against; antialiased edge
// pixels will not match them.
constexpr Rgb white{0xFF, 0xFF, 0xFF};
constexpr Rgb blue{0x25, 0x63, 0xEB};
constexpr Rgb red{0xEF, 0x44, 0x44};

Rgb pixel(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  // Rows of 4-byte RGBA pixels: pixel (3, 1) of a 128-wide image starts at (1 * 128 + 3) * 4 =
  // 524.
  const std::size_t at = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]};
}

struct Rgba {
  std::uint8_t r, g, b, a;
  Rgb rgb() const { return {r, g, b}; }
};

Rgba at(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * image.width + x) * 4;
  return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

std::uint8_t alpha(const platform::Image& image, std::uint32_t x, std::uint32_t y) {
  return at(image, x, y).a;
}

// The bounding box of the pixels that match, and how many match.
struct Extent {
  // x0 and y0 start at the largest value, so the first match sets all four bounds; with no match,
  // width and height report 0 instead of wrapping.
  std::uint32_t x0 = ~0u, y0 = ~0u, x1 = 0, y1 = 0;
  std::size_t pixels = 0;
  std::uint32_t width() const { return pixels ? x1 - x0 + 1 : 0; }
  std::uint32_t height() const { return pixels ? y1 - y0 + 1 : 0; }
};

// The matcher is called with (x, y, pixel) when it accepts a position and with the pixel alone
// otherwise; the choice is made at compile time.
template <typename Match>
Extent extent(const platform::Image& image, Match match) {
  Extent e;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      bool hit = false;
      if constexpr (std::is_invocable_v<Match, std::uint32_t, std::uint32_t, Rgba>) {
        hit = match(x, y, at(image, x, y));
      } else {
        hit = match(at(image, x, y));
      }
      if (!hit) continue;
      e = {std::min(e.x0, x), std::min(e.y0, y), std::max(e.x1, x), std::max(e.y1, y), e.pixels + 1};
    }
  }
  return e;
}

// Looks at every fourth byte starting at the alpha of the first pixel; an empty span counts as
// opaque.
bool all_opaque(std::span<const std::uint8_t> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) {
    if (rgba[i] != 0xFF) return false;
  }
  return true;
}

// --- tray images ------------------------------------------------------------------------

class TrayImage : public testing::TestWithParam<std::size_t> {};

// The bytes compiled into the program must match the committed file byte for byte.
TEST_P(TrayImage, CompiledBytesAreTheCommittedFile) {
  const auto png = veltar::tray::unread_png(GetParam());
  const Bytes file = read_file(icons_dir / "tray" / ("unread-" + std::to_string(GetParam()) + ".png"));
  EXPECT_TRUE(std::equal(png.begin(), png.end(), file.begin(), file.end()));
  EXPECT_LT(png.size(), 4096u) << "a small drawing should compress to a few kilobytes";
}

// The exact chunk order is asserted, so the indices used below are sure to be IHDR, sRGB, eXIf,
// IDAT and IEND.
TEST_P(TrayImage, ChunksAreExactlyThoseOfTheFormat) {
  const auto chunks = chunks_of(veltar::tray::unread_png(GetParam()));
  std::vector<std::string> types;
  for (const Chunk& c : chunks) types.push_back(c.type);
  ASSERT_EQ(types, (std::vector<std::string>{"IHDR", "sRGB", "eXIf", "IDAT", "IEND"}));

  // In IHDR, width and height are big-endian 4-byte values (0x80 = 128), followed by bit depth 8,
  // colour type 6 (RGBA), and zero for compression, filter and interlace.
  EXPECT_EQ(Bytes(chunks[0].data.begin(), chunks[0].data.end()),
            (Bytes{0, 0, 0, 128, 0, 0, 0, 128, 8, 6, 0, 0, 0}))
      << "128 by 128, 8-bit RGBA, not interlaced";
  EXPECT_EQ(Bytes(chunks[1].data.begin(), chunks[1].data.end()), Bytes{0}) << "perceptual intent";
  // A fixed 56-byte Exif block, which also lets exif_pixel_dimensions index into it without bounds
  // checks.
  ASSERT_EQ(chunks[2].data.size(), 56u);
  EXPECT_EQ(exif_pixel_dimensions(chunks[2].data), std::make_pair(128u, 128u));
  // IEND carries no data.
  EXPECT_TRUE(chunks[4].data.empty());
}

TEST_P(TrayImage, TheMarkFillsAClearCanvasWithRoundedCorners) {
  const auto image = decoded(veltar::tray::unread_png(GetParam()));
  ASSERT_EQ(image.width, 128u);
  ASSERT_EQ(image.height, 128u);
  // 128 × 128 pixels × 4 bytes = 65536.
  ASSERT_EQ(image.rgba.size(), 65536u);

  // Nothing in the corners beyond the tile's curve: a host's panel shows through there.
  for (const auto& [cx, cy] : {std::pair{0u, 0u}, {127u, 0u}, {0u, 127u}, {127u, 127u}}) {
    // A triangle of 36 pixels with d + e < 8 in each corner, mirrored toward the far edge for the
    // corners at 127.
    for (std::uint32_t d = 0; d < 8; ++d) {
      for (std::uint32_t e = 0; d + e < 8; ++e) {
        const std::uint32_t x = cx == 0 ? d : 127 - d, y = cy == 0 ? e : 127 - e;
        ASSERT_EQ(alpha(image, x, y), 0) << "corner pixel " << x << "," << y;
      }
    }
  }
  // The tile reaches every edge, and its blue spans at least 90% of the canvas each way.
  const Extent opaque = extent(image, [](Rgba p) { return p.a == 0xFF; });
  // Some fully opaque pixel sits on each of the four edges.
  EXPECT_EQ(std::tuple(opaque.x0, opaque.y0, opaque.x1, opaque.y1), std::tuple(0u, 0u, 127u, 127u));
  const Extent tile = extent(image, [](Rgba p) { return p.a == 0xFF && p.rgb() == blue; });
  // 116 is 90% of 128 (115.2), rounded up.
  EXPECT_GE(tile.width(), 116u);
  EXPECT_GE(tile.height(), 116u);
}

// Image 0 has no badge; every other one a red disc at least 45% of the canvas across at the
// upper right, and in it a white count at least half the disc high, near its middle.
struct BadgeCase {
  std::size_t image;
  // Never null; an empty string is tested through its first character.
  const char* count;  // "" for no badge
  friend void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.image << " \"" << c.count << "\""; }
};

class Badge : public testing::TestWithParam<BadgeCase> {};

TEST_P(Badge, SitsAtTheUpperRightAndCarriesALargeCount) {
  const auto image = decoded(veltar::tray::unread_png(GetParam().image));
  ASSERT_EQ(image.width, 128u);
  // Allows partial alpha and blended shades, so it also catches the antialiased edge of the disc
  // that the exact-red match misses.
  const auto reddish = [](Rgba p) { return p.a > 0 && p.r > p.g + 64 && p.r > p.b + 64; };
  const Extent disc = extent(image, [](Rgba p) { return p.a == 0xFF && p.rgb() == red; });
  if (*GetParam().count == '\0') {
    EXPECT_EQ(extent(image, reddish).pixels, 0u) << "no badge for no unread conversations";
    return;
  }
  ASSERT_GT(disc.pixels, 0u);
  // 58 is 45% of 128 (57.6), rounded up.
  EXPECT_GE(disc.width(), 58u) << "45% of the canvas";
  EXPECT_GE(disc.height(), 58u);
  // The disc comes within 8 pixels of the right and top edges.
  EXPECT_GE(disc.x1, 119u) << "at the right edge";
  EXPECT_LE(disc.y0, 8u) << "at the top edge";
  const Extent anywhere = extent(image, reddish);
  // If the box of every reddish pixel equals the disc's box, no red appears outside the badge's
  // box.
  EXPECT_EQ(std::tuple(anywhere.x0, anywhere.y0, anywhere.x1, anywhere.y1),
            std::tuple(disc.x0, disc.y0, disc.x1, disc.y1))
      << "red only in the badge";

  // The count: white within the disc, clear of its rim.
  const double cx = (disc.x0 + disc.x1 + 1) / 2.0, cy = (disc.y0 + disc.y1 + 1) / 2.0;
  // The centre is taken at pixel centres: a disc spanning x 66..127 gives cx = (66 + 127 + 1) / 2
  // = 97 and r = 31.
  const double r = disc.width() / 2.0;
  // Near-white pixels inside the circle; the white tile outside the disc is excluded by the
  // distance test.
  const Extent count = extent(image, [&](std::uint32_t x, std::uint32_t y, Rgba p) {
    const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    return dx * dx + dy * dy < r * r && p.r > 0xF0 && p.g > 0xF0 && p.b > 0xF0;
  });
  EXPECT_GE(count.height(), disc.height() / 2);
  EXPECT_GE(count.width(), disc.width() / 4);
  // The count's centre must lie within a fifth of the radius of the disc's centre.
  EXPECT_NEAR((count.x0 + count.x1 + 1) / 2.0, cx, r / 5);
  EXPECT_NEAR((count.y0 + count.y1 + 1) / 2.0, cy, r / 5);
  for (std::uint32_t y = count.y0; y <= count.y1; ++y) {
    for (std::uint32_t x = count.x0; x <= count.x1; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      // A 3-pixel band just inside the rim must hold no pure white.
      if (dx * dx + dy * dy >= (r - 3) * (r - 3)) {
        ASSERT_FALSE(at(image, x, y).rgb() == white) << "the count touches the rim at " << x << "," << y;
      }
    }
  }
}

// Image 10 shows "9+"; the test names use the index because the counts contain characters not
// allowed in names.
INSTANTIATE_TEST_SUITE_P(Counts, Badge,
                         testing::Values(BadgeCase{0, ""}, BadgeCase{1, "1"}, BadgeCase{2, "2"},
                                         BadgeCase{3, "3"}, BadgeCase{4, "4"}, BadgeCase{5, "5"},
                                         BadgeCase{6, "6"}, BadgeCase{7, "7"}, BadgeCase{8, "8"},
                                         BadgeCase{9, "9"}, BadgeCase{10, "9+"}),
                         [](const auto& info) { return "image_" + std::to_string(info.param.image); });

// Eleven images, indices 0 through 10.
INSTANTIATE_TEST_SUITE_P(AllCounts, TrayImage, testing::Range<std::size_t>(0, 11));

// As a tray host shows them: scaled down with an area filter to 22 and 16 pixels. There the
// count is still drawn in whole near-white pixels inside the red disc, and no two counts
// look alike.
TEST(TrayImages, CountsStayCrispAndDistinctAtTraySizes) {
  // The disc is measured once at full size on image 1 and scaled for each size; this assumes the
  // disc sits in the same place in every badged image.
  const auto full = decoded(veltar::tray::unread_png(1));
  const Extent disc = extent(full, [](Rgba p) { return p.a == 0xFF && p.rgb() == red; });
  ASSERT_GT(disc.pixels, 0u);
  const struct {
    std::uint32_t size;
    std::size_t least_white;  // near-white pixels of each count, at the least
  } sizes[] = {{22, 15}, {16, 12}};
  for (const auto& [size, least_white] : sizes) {
    // At 22 pixels k = 22 / 128 = 0.171875, so a disc 62 pixels wide scales to a radius of about
    // 5.3, less 0.5.
    const double k = size / 128.0;
    const double cx = (disc.x0 + disc.x1 + 1) / 2.0 * k, cy = (disc.y0 + disc.y1 + 1) / 2.0 * k;
    // The 0.5 keeps only pixels whose centres lie well inside the scaled disc, away from blended
    // rim pixels.
    const double r = disc.width() / 2.0 * k - 0.5;
    const auto in_disc = [&](std::uint32_t x, std::uint32_t y) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      return dx * dx + dy * dy < r * r;
    };
    std::vector<platform::Image> shown;
    for (std::size_t i = 0; i < veltar::tray::unread_image_count; ++i) {
      const auto image = decoded(veltar::tray::unread_png(i));
      auto small = make_icons::scale_area({image.width, image.height, image.rgba}, size, size);
      shown.push_back({small.width, small.height, std::move(small.rgba)});
    }
    for (std::size_t i = 1; i < shown.size(); ++i) {
      const Extent white = extent(shown[i], [&](std::uint32_t x, std::uint32_t y, Rgba p) {
        // Fully opaque and at least 0xE6 in every channel, so pixels blended with the red disc do
        // not count as part of the count.
        return in_disc(x, y) && p.a == 0xFF && std::min({p.r, p.g, p.b}) >= 0xE6;
      });
      EXPECT_GE(white.pixels, least_white) << "count of image " << i << " at " << size << " pixels";
      // Pairs of badged images: for each pixel inside the disc, a large change in green or blue
      // means white on one side and red on the other, since red and white share their high red
      // channel.
      for (std::size_t j = 1; j < i; ++j) {
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < size; ++y) {
          for (std::uint32_t x = 0; x < size; ++x) {
            const Rgba p = at(shown[i], x, y), q = at(shown[j], x, y);
            // The bool adds 0 or 1; the uint8_t values are promoted to int before subtracting, so
            // abs works on a signed difference.
            differ += in_disc(x, y) && (std::abs(p.g - q.g) >= 96 || std::abs(p.b - q.b) >= 96);
          }
        }
        EXPECT_GE(differ, 3u) << "images " << i << " and " << j << " at " << size << " pixels";
      }
    }
  }
}

// The filter a host scales with, as the check above and the previews in the build folder
// use it: fractional areas weighted, transparent pixels giving no colour.
TEST(ScaleArea, AveragesCoveredAreasByAlpha) {
  // Worked cases: 2×2 into 1 averages alpha (255 + 0 + 0 + 255) / 4 = 127.5 to 128 while weighting
  // colour by alpha; 3 into 2 gives (0 + 90 × 0.5) / 1.5 = 30 and (90 × 0.5 + 180) / 1.5 = 150.
  const struct {
    make_icons::Pixels source;
    std::uint32_t width, height;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      // Half of the area is opaque red, half clear black: half-transparent red, not dark red.
      {{2, 2, {0xEF, 0x44, 0x44, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0x44, 0x44, 255}}, 1, 1,
       {0xEF, 0x44, 0x44, 128}},
      // Three greys into two: the middle one shared half and half.
      {{3, 1, {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255}}, 2, 1,
       {30, 30, 30, 255, 150, 150, 150, 255}},
      {{2, 1, {0, 0, 0, 0, 0, 0, 0, 0}}, 1, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto out = make_icons::scale_area(c.source, c.width, c.height);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.rgba, c.expected);
  }
}

// Every pair of the 11 decoded images differs in at least one byte.
TEST(TrayImages, EachCountLooksDifferent) {
  std::vector<Bytes> pixels;
  for (std::size_t i = 0; i < veltar::tray::unread_image_count; ++i) {
    pixels.push_back(decoded(veltar::tray::unread_png(i)).rgba);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(pixels[i], pixels[j]) << i << " and " << j;
  }
}

// Index 10 is the last valid image; anything past it, including the largest size_t, gives empty
// bytes.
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

// Unlike the tray images, these files carry no eXIf chunk.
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
    // Blue and white both pass this test; the uint8_t values are promoted to int, so `+ 64` cannot
    // wrap.
    ASSERT_FALSE(image.rgba[i] > image.rgba[i + 1] + 64) << "reddish pixel " << i / 4;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, AppIcon,
                         testing::Values(AppPng{"32x32.png", 32}, AppPng{"128x128.png", 128},
                                         AppPng{"128x128@2x.png", 256}),
                         [](const auto& info) { return "size_" + std::to_string(info.param.size); });

// An ICO header is three little-endian 16-bit fields (reserved 0, type 1, image count), followed
// by 16-byte directory entries.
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
    // A width byte of 0 stands for 256.
    const std::uint32_t side = ico[entry] == 0 ? 256 : ico[entry];
    EXPECT_EQ(ico[entry + 1], ico[entry]) << "square";
    EXPECT_EQ(le16(ico, entry + 6), 32u) << "bits per pixel";
    // The image's byte length and its offset from the start of the file; each entry's data is
    // expected to be a PNG.
    const std::uint32_t length = le32(ico, entry + 8), offset = le32(ico, entry + 12);
    // Summed in 64 bits so that a large offset cannot wrap past the size check.
    ASSERT_LE(std::uint64_t{offset} + length, ico.size());
    const auto image = decoded(std::span(ico).subspan(offset, length));
    EXPECT_EQ(image.width, side);
    EXPECT_EQ(image.height, side);
    EXPECT_TRUE(all_opaque(image.rgba));
    sizes.push_back(side);
  }
  // The entries must appear in this order.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 32, 48, 256}));
}

// An ICNS file is the "icns" magic and a big-endian total length, followed by entries with a
// 4-byte type and a length that includes their own 8-byte header.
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
    // A length of at least 8 keeps the loop moving forward and keeps length - 8 from wrapping.
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, icns.size());
    ASSERT_EQ(side_of.count(type), 1u) << type;
    const auto image = decoded(std::span(icns).subspan(at + 8, length - 8));
    EXPECT_EQ(image.width, side_of.at(type)) << type;
    EXPECT_EQ(image.height, side_of.at(type)) << type;
    types.push_back(type);
    at += length;
  }
  // The entries must end exactly at the file's end.
  EXPECT_EQ(at, icns.size());
  EXPECT_NE(std::find(types.begin(), types.end(), "ic07"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "ic08"), types.end());
}

// --- default window icon ----------------------------------------------------------------

TEST(WindowIcon, IsThe32PixelAppIconDecodedAndReferencedInPlace) {
  // 32 × 32 pixels × 4 bytes = 4096.
  const auto rgba = veltar::context::default_window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  EXPECT_EQ(veltar::context::default_window_icon_width * veltar::context::default_window_icon_height * 4,
            rgba.size());
  EXPECT_TRUE(all_opaque(rgba));
  const auto image = decoded(read_file(icons_dir / "32x32.png"));
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), image.rgba.begin(), image.rgba.end()));
  // A second call returns the same data pointer.
  EXPECT_EQ(veltar::context::default_window_icon_rgba().data(), rgba.data()) << "no copy per call";
}

}  // namespace
