// Accelerator text as the page and the configuration give it. A parsed shortcut names a key
// the backends map, and its plain rendering parses back to the same shortcut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/plugins/global_shortcut.hpp"

namespace {

std::string render(const platform::Shortcut& s) {
  std::string text;
  if (s.alt) text += "Alt+";
  if (s.control) text += "Ctrl+";
  if (s.shift) text += "Shift+";
  if (s.super) text += "Super+";
  return text + s.code;
}

bool same(const platform::Shortcut& a, const platform::Shortcut& b) {
  return a.alt == b.alt && a.control == b.control && a.shift == b.shift && a.super == b.super && a.code == b.code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto codes = platform::accelerator_key_codes();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = platform::parse_accelerator(text);
  if (!parsed) {
    if (parsed.error().message.empty()) std::abort();
    return 0;
  }
  if (!std::binary_search(codes.begin(), codes.end(), parsed->code)) std::abort();
  auto again = platform::parse_accelerator(render(*parsed));
  if (!again || !same(*again, *parsed)) std::abort();
  return 0;
}
