/*
 * Builds every output file in memory. The app PNGs are encoded once at six sizes and reused under
 * several names and inside the .icns and .ico containers. The eleven tray images follow with Exif
 * dimensions, named by tray_image_path so preview-icons reads them from the same paths.
 */
#include "icon_set.hpp"

#include <map>

#include "artwork.hpp"
#include "icon_files.hpp"

namespace make_icons {

std::string tray_image_path(int index) { return "tray/unread-" + std::to_string(index) + ".png"; }

std::vector<IconFile> icon_set() {
  std::map<std::uint32_t, Bytes> app;
  for (std::uint32_t size : {16u, 32u, 48u, 128u, 256u, 512u}) {
    app[size] = encode_png(app_icon(size), Metadata::none);
  }
  std::vector<IconFile> files{
      {"32x32.png", app[32]},
      {"128x128.png", app[128]},
      {"128x128@2x.png", app[256]},
      {"icon.icns", icns_file({{"icp4", app[16]},
                               {"icp5", app[32]},
                               {"ic07", app[128]},
                               {"ic08", app[256]},
                               {"ic09", app[512]}})},
      {"icon.ico", ico_file({{16, app[16]}, {32, app[32]}, {48, app[48]}, {256, app[256]}})},
  };
  for (int i = 0; i < badge_images; ++i) {
    files.push_back({tray_image_path(i), encode_png(tray_image(i), Metadata::exif)});
  }
  return files;
}

}  // namespace make_icons
