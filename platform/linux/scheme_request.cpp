#include "scheme_request.hpp"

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
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      if (c == '\0') return std::nullopt;
      i += 2;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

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
  path.remove_prefix(1);
  if (path.empty()) return std::nullopt;
  return percent_decode(path);
}

PageOrigin page_origin(std::optional<std::string_view> origin_header) {
  PageOrigin origin;
  origin.url = origin_header ? std::string(*origin_header) : std::string();
  origin.context = origin_header && *origin_header == kAppOrigin ? ExecutionContext::local
                                                                 : ExecutionContext::remote;
  return origin;
}

}  // namespace platform::linux_backend
