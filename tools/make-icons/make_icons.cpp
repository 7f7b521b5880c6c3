// make-icons <icons dir>: draws the application icons and the tray images into the folder.
// make-icons --installed <dir> <size>...: draws the icons a desktop's icon theme gets, one
// <size>x<size>.png per size.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "artwork.hpp"
#include "files.hpp"
#include "icon_set.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool installed = args.size() >= 3 && args[0] == "--installed";
  if (!installed && (args.size() != 1 || args[0].starts_with("--"))) {
    std::fprintf(stderr, "usage: make-icons <icons dir> | make-icons --installed <dir> <size>...\n");
    return 2;
  }
  try {
    if (installed) {
      for (std::size_t i = 2; i < args.size(); ++i) {
        const auto size = static_cast<std::uint32_t>(std::stoul(args[i]));
        const auto name = std::to_string(size) + "x" + std::to_string(size) + ".png";
        make_icons::write_file(std::filesystem::path(args[1]) / name,
                               make_icons::encode_png(make_icons::installed_icon(size),
                                                      make_icons::Metadata::none));
      }
    } else {
      for (const auto& file : make_icons::icon_set()) {
        make_icons::write_file(std::filesystem::path(args[0]) / file.path, file.bytes);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make-icons: %s\n", e.what());
    return 1;
  }
  return 0;
}
