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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::TempFolder folder("fuzz-store");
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

  // A file that reads as an object (within the nesting limit) is the table as it stands; any
  // other file gives the defaults, or the object that broken UTF-8 replaced reads as.
  const auto parsed = platform::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  platform::Json table = platform::Json::object();
  for (auto& [key, value] : store->entries()) table[key] = std::move(value);
  if (parsed && parsed->is_object() && table != *parsed) std::abort();
  if (store->keys().size() != store->length()) std::abort();

  // What a save writes reads back the same, so a value the store holds never makes the next
  // start lose the file.
  const std::string saved = platform::plugin_files::pretty_json(table);
  const auto reread = platform::parse_json(saved);
  if (!reread || *reread != table) std::abort();
  return 0;
}
