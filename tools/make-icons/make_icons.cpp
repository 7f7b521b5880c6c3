// make-icons <icons dir>: draws the application icons and the tray images into the folder.
// make-icons --installed <dir> <size>...: draws the icons a desktop's icon theme gets, one
// <size>x<size>.png per size.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "artwork.hpp"
#include "icon_set.hpp"

namespace {

bool write(const std::filesystem::path& path, const make_icons::Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    std::fprintf(stderr, "make-icons: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "--installed") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const unsigned long size = std::stoul(args[i]);
      const auto file = std::to_string(size) + "x" + std::to_string(size) + ".png";
      const auto icon = make_icons::installed_icon(static_cast<std::uint32_t>(size));
      if (!write(std::filesystem::path(args[1]) / file,
                 make_icons::encode_png(icon, make_icons::Metadata::none))) {
        return 1;
      }
    }
    return 0;
  }
  if (args.size() != 1 || args[0].starts_with("--")) {
    std::fprintf(stderr, "usage: make-icons <icons dir> | make-icons --installed <dir> <size>...\n");
    return 2;
  }
  for (const auto& file : make_icons::icon_set()) {
    if (!write(std::filesystem::path(args[0]) / file.path, file.bytes)) return 1;
  }
  return 0;
}
