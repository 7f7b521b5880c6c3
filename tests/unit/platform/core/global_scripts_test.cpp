// The framework's page scripts as embedded at build time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/config.hpp"

namespace {

// Reads the whole file as raw bytes, so the comparison is byte for byte with the embedded text.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Twelve scripts: core.js at index 0, then the eleven plugin keys in the alphabetical order listed
// below.
TEST(GlobalScripts, CoreScriptFirstThenPluginsInKeyOrder) {
  const auto scripts = platform::framework_global_scripts();
  ASSERT_EQ(scripts.size(), 12u);
  // VESSEL_PLATFORM_DIR comes from the build, pointing at the platform sources.
  const std::filesystem::path platform_dir = VESSEL_PLATFORM_DIR;
  EXPECT_EQ(scripts[0], read_file(platform_dir / "core/script/core.js"));
  const char* keys[] = {"autostart",    "clipboard-manager", "dialog", "fs",      "global-shortcut", "notification",
                        "opener",       "process",           "store",  "updater", "window-state"};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    const auto source = platform_dir / "plugins" / keys[i] / "script.js";
    // A plugin without its script yet has an empty placeholder.
    const std::string expected = std::filesystem::exists(source) ? read_file(source) : std::string();
    // Index i + 1, because index 0 holds the core script.
    EXPECT_EQ(scripts[i + 1], expected) << keys[i];
  }
}

}  // namespace
