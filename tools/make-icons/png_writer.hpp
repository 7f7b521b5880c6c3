#pragma once
// A PNG writer that puts down exactly the chunks it is given, in that order.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "raster.hpp"

namespace make_icons {

using Bytes = std::vector<std::uint8_t>;

class PngWriter {
 public:
  PngWriter();
  // Length, type, data and CRC.
  PngWriter& chunk(std::string_view type, std::span<const std::uint8_t> data);
  Bytes finish();

 private:
  Bytes out_;
};

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
           std::uint8_t colour_type, std::uint8_t interlace = 0);
// zlib stream at a fixed level, so the same input always gives the same bytes.
Bytes zlib_compress(std::span<const std::uint8_t> raw, int strategy);
// A big-endian Exif block of 56 bytes naming the pixel dimensions.
Bytes exif_dimensions(std::uint32_t width, std::uint32_t height);

enum class Metadata { none, exif };
// 8-bit RGBA, not interlaced: IHDR, sRGB, eXIf when asked, one IDAT, IEND.
Bytes encode_png(const Pixels& pixels, Metadata metadata);

void put_be32(Bytes& out, std::uint32_t v);

}  // namespace make_icons
