/*
 * Reads request URIs and Origin headers as plain text for the custom-scheme handlers, with no
 * state kept between calls. uri_origin checks the scheme, drops any user part, splits off a port
 * that lies outside IPv6 brackets, and leaves out a port equal to the scheme's default.
 * ipc_command takes the path from request_target and decodes it with percent_decode.
 */
#include "scheme_request.hpp"

#include <algorithm>
#include <cctype>

#include "platform/config.hpp"

namespace platform::linux_backend {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two characters after the '%': in "a%4" the '%' is at 1 and 1 + 2 reaches
      // the size, so the whole text is refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      // A decoded NUL refuses the whole text rather than being kept or dropped.
      if (c == '\0') return std::nullopt;
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Only these four schemes lose their default port; any other scheme keeps whatever port is
// written.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return {};
}

}  // namespace

std::string uri_origin(std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || !is_scheme(uri.substr(0, colon))) return {};
  const std::string scheme = lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (scheme == "blob") return uri_origin(rest);
  if (rest.substr(0, 2) != "//") return {};
  // With no '/', '?', '#' or '\\' after the "//", find gives npos, and substr then takes the rest
  // of the text.
  std::string_view authority = rest.substr(2, rest.find_first_of("/?#\\", 2) - 2);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The port follows the last ':' that is not inside an IPv6 literal.
  std::string_view host = authority, port;
  const std::size_t bracket = authority.rfind(']');
  // "[::1]:8080": the ']' is at 4 and the last ':' at 5, so the port is "8080"; in "[::1]" the
  // last ':' lies inside the brackets, so there is no port.
  if (std::size_t sep = authority.rfind(':'); sep != std::string_view::npos &&
                                              (bracket == std::string_view::npos || sep > bracket)) {
    host = authority.substr(0, sep);
    port = authority.substr(sep + 1);
  }
  if (host.empty()) return {};
  std::string origin = scheme + "://" + lower(host);
  if (!port.empty() && port != default_port(scheme)) origin += ":" + std::string(port);
  return origin;
}

std::string request_target(std::string_view uri) {
  std::size_t start = uri.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  std::size_t slash = uri.find_first_of("/?#", start);
  if (slash == std::string_view::npos) return "/";
  std::string target(uri[slash] == '/' ? "" : "/");
  target.append(uri.substr(slash));
  return target;
}

std::optional<std::string> ipc_command(std::string_view uri) {
  std::string target = request_target(uri);
  std::string_view path(target);
  path = path.substr(0, path.find_first_of("?#"));
  // request_target never returns an empty string, so this only drops its leading '/'.
  path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  return percent_decode(path);
}

PageOrigin page_origin(std::optional<std::string_view> origin_header) {
  PageOrigin origin;
  origin.url = origin_header ? std::string(*origin_header) : std::string();
  // Only an exact match is local; a missing header gives an empty url and counts as remote.
  origin.context = origin_header && *origin_header == kAppOrigin ? ExecutionContext::local
                                                                 : ExecutionContext::remote;
  return origin;
}

}  // namespace platform::linux_backend
