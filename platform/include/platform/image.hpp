#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace platform {

// Decoded pixels: 8-bit RGBA, rows top to bottom.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG into 8-bit RGBA whatever its colour type.
Result<Image> image_from_png(std::span<const std::uint8_t> bytes);

}  // namespace platform
