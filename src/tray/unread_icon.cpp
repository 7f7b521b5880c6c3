#include "tray/unread_icon.hpp"

#include <string>

#include "platform/fatal.hpp"
#include "tray/unread_images.hpp"

namespace veltar::tray {

std::size_t unread_image_index(std::uint64_t count) {
  constexpr std::uint64_t last = unread_image_count - 1;
  return static_cast<std::size_t>(count < last ? count : last);
}

platform::Image decode_tray_image(std::span<const std::uint8_t> png) {
  auto image = platform::image_from_png(png);
  // The files are compiled in: one that does not decode is a broken build, not bad input.
  if (!image) platform::fatal("托盘图标解析失败: " + image.error().message);
  return std::move(*image);
}

platform::Image unread_icon(std::uint64_t count) { return decode_tray_image(unread_png(unread_image_index(count))); }

}  // namespace veltar::tray
