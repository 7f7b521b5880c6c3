#pragma once
// Every file under icons/, by its path relative to that folder.
#include <string>
#include <vector>

#include "png_writer.hpp"

namespace make_icons {

struct IconFile {
  std::string path;
  Bytes bytes;
};

std::string tray_image_path(int index);
std::vector<IconFile> icon_set();

}  // namespace make_icons
