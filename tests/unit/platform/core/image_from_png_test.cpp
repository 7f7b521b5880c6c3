// image_from_png: every PNG colour type comes out as 8-bit RGBA, broken input as an error.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/image.hpp"
#include "png_writer.hpp"
#include "tray/unread_images.hpp"

namespace {

using make_icons::Bytes;

// One PNG to build, given by its IHDR fields and optional PLTE and tRNS chunks, with the RGBA
// bytes the decoder must produce.
struct Case {
  const char* name;
  std::uint32_t width, height;
  std::uint8_t depth, colour_type, interlace;
  Bytes plte, trns;
  Bytes scanlines;  // filter byte 0 before each row
  Bytes expected_rgba;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Writes the chunks in the order IHDR, PLTE, tRNS, IDAT, IEND. PLTE and tRNS are skipped when
// empty, and all the scanlines are compressed into a single IDAT.
Bytes png_of(const Case& c) {
  make_icons::PngWriter png;
  png.chunk("IHDR", make_icons::ihdr(c.width, c.height, c.depth, c.colour_type, c.interlace));
  if (!c.plte.empty()) png.chunk("PLTE", c.plte);
  if (!c.trns.empty()) png.chunk("tRNS", c.trns);
  png.chunk("IDAT", make_icons::zlib_compress(c.scanlines, Z_DEFAULT_STRATEGY));
  png.chunk("IEND", {});
  return png.finish();
}

class Decodes : public testing::TestWithParam<Case> {};

// Worked cases: grey_1bit's byte 0b1010'0000 gives the four bits 1,0,1,0, so white, black, white,
// black, and its low four bits are row padding. palette_2bit's 0b00'01'10'00 gives indices 0,1,2.
// In palette_trns, the single tRNS entry 128 makes index 0 half transparent, while index 1 has no
// entry and stays 255.
TEST_P(Decodes, ToEightBitRgba) {
  const Case& c = GetParam();
  const auto image = platform::image_from_png(png_of(c));
  ASSERT_TRUE(image.ok()) << image.error().message;
  EXPECT_EQ(image->width, c.width);
  EXPECT_EQ(image->height, c.height);
  EXPECT_EQ(image->rgba, c.expected_rgba);
}

// Sixteen-bit samples are chosen as a byte repeated (0x1212), so scaling and truncating
// to eight bits agree.
INSTANTIATE_TEST_SUITE_P(
    ColourTypes, Decodes,
    testing::Values(
        Case{"grey_1bit", 4, 1, 1, 0, 0, {}, {}, {0, 0b1010'0000},
             {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        Case{"grey_8bit", 3, 1, 8, 0, 0, {}, {}, {0, 0, 128, 255},
             {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255}},
        Case{"grey_16bit", 2, 1, 16, 0, 0, {}, {}, {0, 0x12, 0x12, 0xFF, 0xFF},
             {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
        Case{"grey_alpha", 2, 1, 8, 4, 0, {}, {}, {0, 100, 255, 100, 50},
             {100, 100, 100, 255, 100, 100, 100, 50}},
        Case{"rgb_8bit", 2, 2, 8, 2, 0, {}, {}, {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12},
             {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        Case{"rgb_16bit", 1, 1, 16, 2, 0, {}, {}, {0, 0x12, 0x12, 0x34, 0x34, 0x56, 0x56},
             {0x12, 0x34, 0x56, 255}},
        Case{"palette_2bit", 3, 1, 2, 3, 0, {10, 20, 30, 40, 50, 60, 70, 80, 90}, {}, {0, 0b00'01'10'00},
             {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255}},
        Case{"palette_trns", 2, 1, 8, 3, 0, {1, 2, 3, 4, 5, 6}, {128}, {0, 0, 1},
             {1, 2, 3, 128, 4, 5, 6, 255}},
        Case{"rgba_8bit", 1, 2, 8, 6, 0, {}, {}, {0, 1, 2, 3, 255, 0, 200, 100, 50, 128},
             {1, 2, 3, 255, 200, 100, 50, 128}},
        Case{"rgba_16bit", 1, 1, 16, 6, 0, {}, {}, {0, 0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0xFF, 0xFF},
             {0x12, 0x34, 0x56, 255}},
        // One pixel interlaced: it sits in the first of the seven passes, the rest are empty.
        Case{"rgba_interlaced", 1, 1, 8, 6, 1, {}, {}, {0, 9, 8, 7, 255}, {9, 8, 7, 255}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A real PNG produced by the tray code for the count 3, copied into Bytes as a known-good base for
// the broken variants.
Bytes tray_png() {
  const auto png = veltar::tray::unread_png(3);
  return {png.begin(), png.end()};
}

// The file with other dimensions in its header, the header's CRC made to match.
Bytes with_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  // The signature takes 8 bytes, then the IHDR length and type take 4 each, so width sits at bytes
  // 16–19 and height at 20–23. Both are big-endian, since k = 0 shifts by 24 to write the top byte
  // first.
  for (int k = 0; k < 4; ++k) {
    png[16 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
    png[20 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
  }
  // The CRC covers the type and 13 data bytes, 17 bytes from offset 12, and is stored right after
  // them at 29.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int k = 0; k < 4; ++k) png[29 + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  return png;
}

TEST(ImageFromPng, BrokenInputIsAnError) {
  const Bytes good = tray_png();
  Bytes bad_header_crc = good;
  bad_header_crc[29] ^= 0x01;  // last CRC byte of IHDR
  Bytes bad_pixels = good;
  // Flips bits across the 160 bytes that end 40 before the file's end, leaving the final 12-byte
  // IEND chunk whole.
  for (std::size_t i = good.size() - 200; i < good.size() - 40; ++i) bad_pixels[i] ^= 0x5A;
  const std::vector<std::pair<const char*, Bytes>> inputs{
      {"empty", {}},
      {"text", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
      {"signature only", Bytes(good.begin(), good.begin() + 8)},
      {"cut in half", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
      {"IHDR CRC wrong", bad_header_crc},
      {"pixel data scrambled", bad_pixels},
      {"width beyond the format's limit", with_size(good, 0x80000000u, 1)},
      {"pixels beyond what libpng fills", with_size(good, 1'000'000, 1'000'000)},
  };
  for (const auto& [name, bytes] : inputs) {
    const auto image = platform::image_from_png(bytes);
    ASSERT_FALSE(image.ok()) << name;
    // Each failure must also carry a non-empty message.
    EXPECT_FALSE(image.error().message.empty()) << name;
  }
}

TEST(ImageFromPng, TwoDecodesGiveEqualPixelsInSeparateBuffers) {
  const Bytes png = tray_png();
  auto first = platform::image_from_png(png);
  auto second = platform::image_from_png(png);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->rgba, second->rgba);
  // Different data pointers show that each decode owns its buffer.
  EXPECT_NE(first->rgba.data(), second->rgba.data());
}

}  // namespace
