#pragma once
// The tray image for a count of unread conversations.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image.hpp"

namespace veltar::tray {

// 0 to 9 pick the image with that number; every larger count the one that reads "9+".
std::size_t unread_image_index(std::uint64_t count);

// Decodes the image anew on every call. A file that does not decode is fatal.
platform::Image unread_icon(std::uint64_t count);

// The decoding step of unread_icon, fatal on bytes that are no PNG.
platform::Image decode_tray_image(std::span<const std::uint8_t> png);

}  // namespace veltar::tray
