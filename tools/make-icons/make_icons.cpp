// make-icons <icons dir>: draws the application icons and the tray images into the folder.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "icon_set.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-icons <icons dir>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  for (const auto& file : make_icons::icon_set()) {
    const auto path = root / file.path;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make-icons: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
