#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/plugins/updater.hpp"

namespace platform {

// Enough of URL parsing to tell an absolute URL, its scheme and, for the network schemes,
// that "//" and a host follow. Texts with spaces or control characters are refused rather
// than repaired: they would reach the HTTP client as they are.
Result<Url> Url::parse(std::string_view text) {
  auto bad = [&] { return Error("invalid URL `" + std::string(text) + "`"); };
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return bad();
  Url url;
  url.text = std::string(text);
  for (char c : text.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return bad();
    url.scheme += static_cast<char>(std::tolower(u));
  }
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return bad();

  static const char* const kNetwork[] = {"http", "https", "ws", "wss", "ftp"};
  if (std::find(std::begin(kNetwork), std::end(kNetwork), url.scheme) == std::end(kNetwork)) return url;

  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return bad();
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
  } else if (auto c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c);
  }
  if (!port.empty()) {
    if (port.front() != ':') return bad();
    port.remove_prefix(1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return bad();
  }
  if (host.empty()) return bad();
  for (char c : host)
    if (std::string_view("<>^|\\%").find(c) != std::string_view::npos) return bad();
  url.host = std::string(host);
  return url;
}

}  // namespace platform
