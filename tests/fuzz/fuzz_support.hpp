#pragma once
// Small pieces the fuzz targets share.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fuzz {

// A private folder for the whole run, in memory where the machine has /dev/shm; removed at exit.
struct TempFolder {
  std::filesystem::path path;
  explicit TempFolder(std::string_view name) {
    namespace fs = std::filesystem;
    const fs::path shm("/dev/shm");
    const fs::path parent = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    std::string pattern = (parent / (std::string(name) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

}  // namespace fuzz
