/*
 * Text operations on POSIX-style paths, plus a lookup of named base folders in an AppPaths.
 * normalize holds the rules for ".", ".." and trailing slashes, and join and resolve both end in
 * it. dirname, basename and extname read the text after trailing slashes are dropped, and extname
 * builds on basename. No call reads the file system.
 */
#include "path_ops.hpp"

#include <cctype>

namespace platform::path_ops {
namespace {

// A lone "/" is kept so that the root stays the root, while "a//" becomes "a".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  // The loop runs to size() inclusive so that the text after the last slash is read: for "a/b",
  // start 0 gives "a", start 2 gives "b", and start 4 ends it.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels only a real name, so a relative path keeps each climb it cannot undo:
      // "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);  // a relative path may climb above its start; "/.." is "/"
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  // When nothing is left, a relative path gives "." ("a/..") or "./" ("a/../"), keeping its
  // trailing slash.
  if (out.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  // Parts are read from the last one back, stopping at the first absolute result: {"/x", "y",
  // "/z", "w"} gives "/z/w".
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  if (!is_absolute(path)) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  // Unlike normalize, the result loses any trailing slash, though "/" stays "/".
  return std::string(strip_trailing_slashes(normalize(path)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  path = strip_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // Stripping again removes repeated slashes before the last name, so "/a//b" gives "/a".
  return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The size test keeps a name that is only the extension, so ".txt" with ext ".txt" stays ".txt".
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  const auto base = basename(path);
  auto dot = base.rfind('.');
  // A leading dot starts a hidden name, not an extension; ".." has none either.
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

std::optional<std::string> base_directory(const AppPaths& paths, std::string_view name) {
  std::string key;
  // Case is folded and underscores dropped, so "APP_DATA" and "appData" both give app_data.
  for (char c : name) {
    if (c != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (key == "home") return paths.home;
  if (key == "download") return paths.download;
  if (key == "desktop") return paths.desktop;
  if (key == "document") return paths.document;
  if (key == "temp") return paths.temp;
  if (key == "appdata") return paths.app_data;
  if (key == "appconfig") return paths.app_config;
  if (key == "runtime") return paths.runtime;
  return std::nullopt;
}

}  // namespace platform::path_ops
