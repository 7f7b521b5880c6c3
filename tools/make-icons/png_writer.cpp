/*
 * Encodes RGBA pixel buffers as PNG. Each image is filtered under every filter choice and
 * compressed with zlib under two strategies, and the smallest stream becomes the single IDAT.
 * PngWriter starts from the signature and appends each chunk with its length and CRC; finish moves
 * the bytes out, so it comes once, last. Helpers build the IHDR body and an optional Exif block
 * recording the dimensions.
 */
#include "png_writer.hpp"

#include <zlib.h>

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace make_icons {
namespace {

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Paeth predictor: of left a, above b and upper left c, returns the one nearest to a + b - c,
// preferring a, then b, on ties; a=10, b=20, c=15 gives p=15 and distances 5, 5, 0, so c.
int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One scanline under one of the five filters; `prev` is the unfiltered row above.
void filter_row(int type, std::span<const std::uint8_t> row, std::span<const std::uint8_t> prev,
                std::size_t bpp, Bytes& out) {
  out.push_back(static_cast<std::uint8_t>(type));
  for (std::size_t i = 0; i < row.size(); ++i) {
    // Bytes left of the first pixel and above the first row count as zero, as PNG filtering
    // requires.
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prev.empty() ? 0 : prev[i];
    const int c = i >= bpp && !prev.empty() ? prev[i - bpp] : 0;
    int predicted = 0;
    switch (type) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      // The average is floored in int, so a=255 and b=256 cannot occur but a=255, b=254 predicts
      // 254.
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = paeth(a, b, c); break;
      default: break;
    }
    // The difference wraps modulo 256 when cast to a byte, which is how a decoder adds the
    // prediction back.
    out.push_back(static_cast<std::uint8_t>(row[i] - predicted));
  }
}

// Filtered image data; filter -1 picks per row the one with the smallest sum of
// absolute values, the usual heuristic.
Bytes filter_image(const Pixels& pixels, int filter) {
  const std::size_t stride = std::size_t{pixels.width} * 4;
  Bytes out;
  std::span<const std::uint8_t> prev;
  Bytes candidate;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    const std::span<const std::uint8_t> row(pixels.rgba.data() + y * stride, stride);
    if (filter >= 0) {
      filter_row(filter, row, prev, 4, out);
    } else {
      Bytes best;
      // -1 means no filter has been costed yet for this row, so the first candidate always becomes
      // best.
      long best_cost = -1;
      for (int type = 0; type <= 4; ++type) {
        candidate.clear();
        filter_row(type, row, prev, 4, candidate);
        long cost = 0;
        for (std::size_t i = 1; i < candidate.size(); ++i) {
          // Index 0, the filter type byte, is left out; each byte is read as signed, so 255 costs
          // 1, like -1.
          cost += std::abs(static_cast<std::int8_t>(candidate[i]));
        }
        if (best_cost < 0 || cost < best_cost) {
          best_cost = cost;
          best = candidate;
        }
      }
      out.insert(out.end(), best.begin(), best.end());
    }
    // The span points into the pixels, so the next row is predicted from unfiltered bytes, not
    // from the filtered output.
    prev = row;
  }
  return out;
}

}  // namespace

void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

PngWriter::PngWriter() : out_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} {}

PngWriter& PngWriter::chunk(std::string_view type, std::span<const std::uint8_t> data) {
  put_be32(out_, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out_.size();
  out_.insert(out_.end(), type.begin(), type.end());
  out_.insert(out_.end(), data.begin(), data.end());
  // The CRC covers the type and data but not the length, hence it starts after the length was
  // written.
  const uLong crc = crc32(0, out_.data() + start, static_cast<uInt>(out_.size() - start));
  put_be32(out_, static_cast<std::uint32_t>(crc));
  return *this;
}

Bytes PngWriter::finish() { return std::move(out_); }

Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth,
           std::uint8_t colour_type, std::uint8_t interlace) {
  Bytes data;
  put_be32(data, width);
  put_be32(data, height);
  // Compression method and filter method are both 0, the only ones PNG defines.
  data.insert(data.end(), {bit_depth, colour_type, 0, 0, interlace});
  return data;
}

Bytes zlib_compress(std::span<const std::uint8_t> raw, int strategy) {
  z_stream z{};
  // Level 9, a 15-bit window and memory level 9; fixed settings make the same input and strategy
  // give the same bytes.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15, 9, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound sizes the buffer so that one Z_FINISH call completes the stream; total_out then
  // trims it to the bytes written.
  Bytes out(deflateBound(&z, static_cast<uLong>(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

Bytes exif_dimensions(std::uint32_t width, std::uint32_t height) {
  // TIFF header, IFD0 with only the pointer to the Exif IFD, then the Exif IFD with
  // PixelXDimension and PixelYDimension as LONGs: 8 + 18 + 30 bytes.
  constexpr std::uint32_t exif_ifd = 8 + 2 + 12 + 4;
  // 'MM' marks big-endian and 0x2A is the TIFF magic; the next four bytes give IFD0's offset, 8,
  // right after this header.
  Bytes out{'M', 'M', 0x00, 0x2A};
  put_be32(out, 8);
  const auto entry = [&](std::uint16_t tag, std::uint32_t value) {
    put_be16(out, tag);
    put_be16(out, 4);  // LONG
    put_be32(out, 1);
    put_be32(out, value);
  };
  // IFD0 has one entry pointing to the Exif IFD at 26 (8-byte header, 2-byte count, one 12-byte
  // entry, 4-byte link); the zero after it ends the chain.
  put_be16(out, 1);
  entry(0x8769, exif_ifd);
  put_be32(out, 0);
  // The Exif IFD has two entries, width then height, in ascending tag order, and a zero link
  // ending it.
  put_be16(out, 2);
  entry(0xA002, width);
  entry(0xA003, height);
  put_be32(out, 0);
  return out;
}

Bytes encode_png(const Pixels& pixels, Metadata metadata) {
  // Of every filter choice and both deflate strategies, keep the smallest stream.
  Bytes idat;
  // Six filter choices times two strategies make twelve compressions per image; only a strictly
  // smaller result replaces the kept one, so ties keep the earliest.
  for (int filter = -1; filter <= 4; ++filter) {
    const Bytes raw = filter_image(pixels, filter);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
      Bytes packed = zlib_compress(raw, strategy);
      if (idat.empty() || packed.size() < idat.size()) idat = std::move(packed);
    }
  }
  PngWriter png;
  // Bit depth 8 with colour type 6 is 8-bit RGBA, matching the four bytes per pixel filter_image
  // assumes.
  png.chunk("IHDR", ihdr(pixels.width, pixels.height, 8, 6));
  const std::array<std::uint8_t, 1> perceptual{0};
  // Rendering intent 0 is perceptual.
  png.chunk("sRGB", perceptual);
  if (metadata == Metadata::exif) png.chunk("eXIf", exif_dimensions(pixels.width, pixels.height));
  png.chunk("IDAT", idat);
  png.chunk("IEND", {});
  return png.finish();
}

}  // namespace make_icons
