// A downloaded package on its way to the disk: its kind from the first bytes, then written
// out (a zip unpacked) under a folder of the target's own. Whatever the archive names,
// nothing lands outside the fresh folder, a failure leaves nothing behind, and the installer
// returned is an executable file at the folder's top.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "platform/plugins/updater.hpp"

namespace fs = std::filesystem;

namespace {

// base/inner/temp: an escape of one or two levels lands in inner or base, where it is seen.
struct Folders {
  fuzz::TempFolder root{"fuzz-install"};
  fs::path base = root.path, temp = base / "inner" / "temp";
  Folders() { fs::create_directories(temp); }
};

// Every path under base is one of the two levels above the fresh folder, the folder itself
// or inside it.
bool only_inside(const fs::path& base, const fs::path& temp, const fs::path& written) {
  const std::string inner = (base / "inner").native(), folder = written.native();
  for (const auto& entry : fs::recursive_directory_iterator(base)) {
    const std::string& p = entry.path().native();
    if (p == inner || p == temp.native()) continue;
    if (folder.empty() || !(p == folder || (p.starts_with(folder) && p[folder.size()] == '/'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  const std::span<const std::uint8_t> bytes(data, size);
  const platform::PackageKind kind = platform::package_kind(bytes);

  auto installer = platform::write_installer(bytes, folders.temp.string());
  fs::path folder;
  if (installer) {
    if (kind != platform::PackageKind::zip && kind != platform::PackageKind::elf &&
        kind != platform::PackageKind::script)
      std::abort();
    const fs::path path(*installer);
    folder = path.parent_path();
    struct stat st {};
    if (folder.parent_path() != folders.temp || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0)
      std::abort();
  } else if (installer.error().message.empty()) {
    std::abort();
  }
  if (!only_inside(folders.base, folders.temp, folder)) std::abort();
  std::error_code ignored;
  if (!folder.empty()) fs::remove_all(folder, ignored);
  return 0;
}
