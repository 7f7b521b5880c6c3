/*
 * Pulls the text of inline scripts out of an HTML page with a hand-written scan. inline_scripts
 * walks from one '<' to the next and skips comments whole. For a script start tag, matched
 * case-insensitively, read_attributes finds where the tag ends and whether it has a src. The
 * script text runs to the next case-insensitive "</script" and has its line breaks normalised. An
 * unterminated comment, tag or script stops the scan, and the scripts found before it are kept.
 */
#include "inline_scripts.hpp"

#include <cstddef>

namespace embed_assets {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  // Callers must keep at within text.size(); otherwise this subtraction wraps round.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // Only the text is lowered, so word must already be lower case.
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::size_t from, std::string_view word) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (starts_with_ci(text, i, word)) return i;
  }
  return std::string_view::npos;
}

// The HTML parser turns CR LF and lone CR into LF before the script text exists.
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Reads the attributes of a start tag from `at` (just after the tag name). Returns the
// position after '>' or npos, and whether a src attribute was present.
std::size_t read_attributes(std::string_view html, std::size_t at, bool& has_src) {
  has_src = false;
  std::size_t i = at;
  while (i < html.size()) {
    while (i < html.size() && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= html.size()) return std::string_view::npos;
    if (html[i] == '>') return i + 1;
    const std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '/' && html[i] != '>' &&
           html[i] != '=') {
      ++i;
    }
    const std::string_view name = html.substr(name_start, i - name_start);
    // Only a name of exactly "src", in any case, counts: "srcset" does not.
    if (name.size() == 3 && starts_with_ci(name, 0, "src")) has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        // A quoted value runs to the next matching quote, so a '>' inside it does not end the tag.
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        i = close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {  // a script inside a comment never runs
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    // "<script" is seven characters; the check below rejects a longer name such as "<scripts",
    // which then scans on from the next character.
    const std::size_t after_name = i + 7;
    if (!starts_with_ci(html, i, "<script") ||
        (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
         html[after_name] != '/')) {
      ++i;
      continue;
    }
    bool has_src = false;
    const std::size_t body = read_attributes(html, after_name, has_src);
    if (body == std::string_view::npos) break;
    // Any "</script" ends the body, even one inside a string in the script.
    const std::size_t end = find_ci(html, body, "</script");
    if (end == std::string_view::npos) break;
    if (!has_src) scripts.push_back(normalise_newlines(html.substr(body, end - body)));
    i = end + 8;
  }
  return scripts;
}

}  // namespace embed_assets
