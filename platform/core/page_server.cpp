/*
 * Answers a page request from an AssetProvider. The URI becomes an asset key, which is tried with
 * fallbacks and typed by its extension. For HTML, when a content security policy is given, nonce
 * placeholders in the body are replaced one by one with values from a NonceSource. The policy text
 * is then parsed into directives, script-src and style-src are extended with those nonces and the
 * asset's hashes, and the result is written back as a header. random_nonces supplies 16 random
 * bytes in standard base64 for each call.
 */
#include "platform/page_server.hpp"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

// ASCII only: bytes outside A-Z, including UTF-8 bytes, compare exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool ends_with_ci(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && equal_ci(s.substr(s.size() - tail.size()), tail);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An HTML page gets the policy; whatever else is served as text/html would need it too.
bool is_html(std::string_view key) { return ends_with_ci(key, ".html") || ends_with_ci(key, ".htm"); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' that does not start a valid escape stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' needs two more characters after it. At the very end, or before non-hex digits, it is
    // copied as is. Example: "a%2Fb" gives "a/b", while "100%" stays.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// "scheme://authority/path?query#fragment" or "/path?query#fragment" -> "/path".
std::string_view request_path(std::string_view request) {
  const std::size_t scheme_end = request.find("://");
  if (scheme_end != std::string_view::npos &&
      request.find_first_of("/?#") == scheme_end + 1) {
    request.remove_prefix(scheme_end + 3);
    const std::size_t path_start = request.find_first_of("/?#");
    request = path_start == std::string_view::npos ? std::string_view() : request.substr(path_start);
  }
  return request.substr(0, request.find_first_of("?#"));
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view text) {
  std::vector<Directive> directives;
  while (!text.empty()) {
    // Splits on ';' and then on whitespace. The first token names the directive and the rest are
    // its sources. Empty parts are dropped, so "a x;; b" gives a [x] and b [].
    const std::size_t end = text.find(';');
    std::string_view part = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    Directive d;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && is_space(part[i])) ++i;
      const std::size_t start = i;
      while (i < part.size() && !is_space(part[i])) ++i;
      if (i == start) break;
      std::string token(part.substr(start, i - start));
      if (d.name.empty()) d.name = std::move(token);
      else d.sources.push_back(std::move(token));
    }
    if (!d.name.empty()) directives.push_back(std::move(d));
  }
  return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& d : directives) {
    // Directives are joined with "; " and tokens with one space, so the original spacing is not
    // kept.
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Adds "'self'" when missing, then the nonces, then the hashes, to one fetch directive.
void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::string>& nonces,
                      const std::vector<std::string_view>& hashes) {
  // With nothing to add, the policy is left as given, even when the directive is absent.
  if (nonces.empty() && hashes.empty()) return;
  Directive* target = nullptr;
  for (Directive& d : directives) {
    // Only the first directive whose name matches, ignoring ASCII case, gets the sources.
    if (equal_ci(d.name, name)) {
      target = &d;
      break;
    }
  }
  if (target == nullptr) {
    // A directive that was missing is created holding only 'self', the nonces and the hashes.
    directives.push_back({std::string(name), {}});
    target = &directives.back();
  }
  bool has_self = false;
  for (const std::string& s : target->sources) has_self = has_self || equal_ci(s, "'self'");
  if (!has_self) target->sources.emplace_back("'self'");
  for (const std::string& n : nonces) target->sources.push_back("'nonce-" + n + "'");
  for (const std::string_view h : hashes) target->sources.emplace_back(h);
}

// Replaces every placeholder in the page by a nonce of its own; returns the nonces used.
std::vector<std::string> fill_nonces(std::vector<std::uint8_t>& body, std::string_view placeholder,
                                     const NonceSource& nonce) {
  std::vector<std::string> used;
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  if (text.find(placeholder) == std::string_view::npos) return used;
  std::vector<std::uint8_t> out;
  out.reserve(body.size() + 32);
  std::size_t from = 0;
  // Each occurrence gets a nonce of its own. Example: with placeholder P, "aPbP" becomes "a" n1
  // "b" n2, and the result is [n1, n2].
  for (std::size_t at; (at = text.find(placeholder, from)) != std::string_view::npos;) {
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(from),
               body.begin() + static_cast<std::ptrdiff_t>(at));
    used.push_back(nonce());
    out.insert(out.end(), used.back().begin(), used.back().end());
    from = at + placeholder.size();
  }
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(from), body.end());
  // `text` views the old body, so the body is replaced only after the last search.
  body = std::move(out);
  return used;
}

PageResponse not_found(std::string_view path) {
  PageResponse r;
  r.status = 500;
  r.content_type = "text/plain";
  const std::string text = "asset not found: " + std::string(path);
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

const std::string* PageResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Header names match ignoring ASCII case, and the first match wins. nullptr means the header
    // is absent.
    if (equal_ci(key, name)) return &value;
  }
  return nullptr;
}

NonceSource random_nonces() {
  static std::once_flag once;
  std::call_once(once, [] {
    // sodium_init runs once per process, before any random bytes are drawn, and failing it ends
    // the process.
    if (sodium_init() < 0) std::abort();
  });
  return [] {
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // The length includes the terminating null, so the 16 bytes give a 24-character string.
    char text[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    return std::string(text);
  };
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".js", "text/javascript"},        {".mjs", "text/javascript"},
      {".css", "text/css"},              {".html", "text/html"},
      {".htm", "text/html"},             {".json", "application/json"},
      {".map", "application/json"},      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},         {".png", "image/png"},
      {".jpg", "image/jpeg"},            {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},             {".webp", "image/webp"},
      {".avif", "image/avif"},           {".ico", "image/x-icon"},
      {".woff", "font/woff"},            {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},              {".otf", "font/otf"},
      {".wasm", "application/wasm"},     {".txt", "text/plain"},
      {".xml", "application/xml"},       {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},             {".wav", "audio/wav"},
      {".mp4", "video/mp4"},             {".webm", "video/webm"},
  };
  const std::size_t slash = key.rfind('/');
  const std::size_t dot = key.rfind('.');
  // The extension is the text from the last dot, and only if that dot follows the last slash.
  // "/a.b/c" has none and is served as application/octet-stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string_view ext = key.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (equal_ci(ext, e)) return type;
    }
  }
  return "application/octet-stream";
}

PageResponse serve_page(const AssetProvider& assets, std::string_view uri,
                        const std::optional<std::string>& content_security_policy,
                        const NonceSource& nonces) {
  std::string_view raw = request_path(uri);
  // One trailing slash is dropped before decoding. Decoding comes after the query is split off, so
  // an escaped '?' stays in the name.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // An empty path means the root page. Otherwise the request's leading slash is removed, so the
  // key below does not get it twice.
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  const std::string key = "/" + path;
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const std::string& candidate : candidates) {
    std::optional<std::vector<std::uint8_t>> bytes = assets.read(candidate);
    if (!bytes) continue;

    PageResponse r;
    r.content_type = std::string(content_type_for(candidate));
    r.body = std::move(*bytes);
    if (content_security_policy && is_html(candidate)) {
      std::vector<std::string_view> script_hashes, style_hashes;
      for (const PolicyHash& h : assets.policy_hashes(candidate)) {
        (h.kind == PolicyHashKind::style ? style_hashes : script_hashes).push_back(h.text);
      }
      // Placeholders are filled whether or not the asset has hashes, and each directive gets only
      // the nonces from its own placeholder.
      const auto script_nonces = fill_nonces(r.body, kScriptNoncePlaceholder, nonces);
      const auto style_nonces = fill_nonces(r.body, kStyleNoncePlaceholder, nonces);
      std::vector<Directive> directives = parse_policy(*content_security_policy);
      extend_directive(directives, "script-src", script_nonces, script_hashes);
      extend_directive(directives, "style-src", style_nonces, style_hashes);
      r.headers.emplace_back("Content-Security-Policy", write_policy(directives));
    }
    return r;
  }
  // Reached only when even /index.html cannot be read.
  return not_found(path);
}

}  // namespace platform
