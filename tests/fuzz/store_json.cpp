// A settings file as the store finds it on disk. A file that holds no JSON object leaves the
// defaults; one that does is the table, and the text the store would save reads back as
// that same table.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/json_file.hpp"
#include "fuzz_support.hpp"
#include "platform/plugins/store.hpp"

namespace fs = std::filesystem;

namespace {

// The saved text is indented by level, so it grows with the square of the depth, and both
// printing and comparing recurse once per level. Until the parser refuses deep input itself,
// deeper files are left out here.
constexpr std::size_t kDeepest = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TempFolder folder("fuzz-store");
  if (fuzz::json_nesting(std::string_view(reinterpret_cast<const char*>(data), size)) > kDeepest) return 0;
  const fs::path file = folder.path / "settings.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  platform::StoreOptions options;
  options.auto_save.reset();
  options.defaults = {{"serverUrl", "https://app.veltar.example"}};
  auto store = platform::Store::open(file.string(), options);

  const platform::Json parsed =
      platform::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  const platform::Json expected = parsed.is_object() ? parsed : options.defaults;
  platform::Json table = platform::Json::object();
  for (auto& [key, value] : store->entries()) table[key] = std::move(value);
  if (table != expected || store->keys().size() != store->length()) std::abort();

  const std::string saved = platform::plugin_files::pretty_json(table);
  if (platform::Json::parse(saved, nullptr, false) != table) std::abort();
  return 0;
}
