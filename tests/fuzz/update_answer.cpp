// An update endpoint's answer body, read for both targets. A found update is newer than the
// running version, its version text parses back to itself, and it names where to download.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/plugins/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const platform::SemVer current = *platform::SemVer::parse("1.0.3");
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (std::string_view target : {platform::kTargetLinux, platform::kTargetWindows}) {
    auto found = platform::read_update_answer(body, current, target, platform::kArchX86_64);
    if (!found) {
      if (found.error().message.empty()) std::abort();
      continue;
    }
    if (!*found) continue;
    const platform::FoundUpdate& update = **found;
    auto version = platform::SemVer::parse(update.version);
    if (!version || !(*version > current) || version->to_string() != update.version) std::abort();
    if (update.current_version != current.to_string() || update.target != target) std::abort();
    if (!update.raw_json.is_object() || !platform::Url::parse(update.download_url)) std::abort();
  }
  return 0;
}
