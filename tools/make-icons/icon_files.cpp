/*
 * Packs already-encoded PNG images into the two icon containers. ico_file writes a little-endian
 * header and a 16-byte directory entry per image, then all the PNG data in the same order.
 * icns_file writes big-endian typed blocks, each carrying its own length, after a header giving
 * the total length.
 */
#include "icon_files.hpp"

#include <stdexcept>

namespace make_icons {
namespace {

void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

}  // namespace

Bytes ico_file(const std::vector<SizedPng>& images) {
  Bytes out;
  put_le16(out, 0);  // reserved
  put_le16(out, 1);  // icon
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // PNG data starts after the 6-byte header and one 16-byte entry per image; four images put the
  // first PNG at byte 70, and each later one starts where the one before it ends.
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const SizedPng& image : images) {
    if (image.size == 0 || image.size > 256) throw std::invalid_argument("ico size out of range");
    const auto side = static_cast<std::uint8_t>(image.size == 256 ? 0 : image.size);  // 0 is 256
    out.insert(out.end(), {side, side, 0, 0});  // no palette, reserved
    put_le16(out, 1);   // planes
    put_le16(out, 32);  // bits per pixel
    put_le32(out, static_cast<std::uint32_t>(image.png.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(image.png.size());
  }
  for (const SizedPng& image : images) out.insert(out.end(), image.png.begin(), image.png.end());
  return out;
}

Bytes icns_file(const std::vector<IcnsEntry>& entries) {
  Bytes body;
  for (const IcnsEntry& entry : entries) {
    if (entry.type.size() != 4) throw std::invalid_argument("icns type must be four characters");
    body.insert(body.end(), entry.type.begin(), entry.type.end());
    // A block's length counts its own 8-byte type and length header as well as the PNG.
    put_be32(body, static_cast<std::uint32_t>(8 + entry.png.size()));
    body.insert(body.end(), entry.png.begin(), entry.png.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  // The file's length also counts its own 8-byte header, so one 1000-byte PNG gives a block of
  // 1008 and a file of 1016.
  put_be32(out, static_cast<std::uint32_t>(8 + body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace make_icons
