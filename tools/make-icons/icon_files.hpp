#pragma once
// Windows .ico and Apple .icns containers around PNG images.
#include <cstdint>
#include <string_view>
#include <vector>

#include "png_writer.hpp"

namespace make_icons {

struct SizedPng {
  std::uint32_t size;  // width and height, at most 256 for .ico
  Bytes png;
};

Bytes ico_file(const std::vector<SizedPng>& images);

struct IcnsEntry {
  std::string_view type;  // four characters, e.g. "ic07"
  Bytes png;
};

Bytes icns_file(const std::vector<IcnsEntry>& entries);

}  // namespace make_icons
