// Accelerator text to a Shortcut: modifier words and one key name, mapped to the key's W3C
// `code` value.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/plugins/global_shortcut.hpp"

namespace platform {
namespace {

// `name` is a spelling accepted in accelerator text; `code` is the W3C `code` value it maps to.
struct KeyName {
  std::string name;
  std::string code;
};

// `same` adds a code under its own name; `alias` adds another spelling for a code. For `'A'` this
// adds `("A", "KeyA")` and `("KeyA", "KeyA")`. Order matters only for names that collide, because
// the tables' `emplace` keeps the first one.
std::vector<KeyName> make_key_names() {
  std::vector<KeyName> keys;
  auto same = [&keys](std::string code) { keys.push_back({code, code}); };
  auto alias = [&keys](std::string name, std::string code) { keys.push_back({std::move(name), std::move(code)}); };

  for (char c = 'A'; c <= 'Z'; ++c) {
    alias(std::string(1, c), std::string("Key") + c);
    same(std::string("Key") + c);
  }
  for (char c = '0'; c <= '9'; ++c) {
    alias(std::string(1, c), std::string("Digit") + c);
    same(std::string("Digit") + c);
    // Digits get a numpad spelling as well, for example `"Num5"` maps to `"Numpad5"`.
    alias(std::string("Num") + c, std::string("Numpad") + c);
    same(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 24; ++n) same("F" + std::to_string(n));

  // The unshifted punctuation of a US keyboard, as characters and by code name.
  static const std::array<std::pair<const char*, const char*>, 11> kPunctuation = {{
      {"`", "Backquote"}, {"-", "Minus"}, {"=", "Equal"}, {"[", "BracketLeft"}, {"]", "BracketRight"},
      {"\\", "Backslash"}, {";", "Semicolon"}, {"'", "Quote"}, {",", "Comma"}, {".", "Period"}, {"/", "Slash"},
  }};
  // Each punctuation key can be written as its character or its code name: both `"/"` and
  // `"Slash"` map to `"Slash"`.
  for (auto [ch, code] : kPunctuation) {
    alias(ch, code);
    same(code);
  }

  for (const char* code : {"Space", "Enter", "Tab", "Escape", "Backspace", "Delete", "Insert", "Home", "End",
                           "PageUp", "PageDown", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "CapsLock",
                           "ScrollLock", "PrintScreen", "Pause", "ContextMenu", "NumpadAdd", "NumpadSubtract",
                           "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter", "NumpadEqual",
                           "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute", "MediaPlayPause", "MediaStop",
                           "MediaTrackNext", "MediaTrackPrevious"})
    same(code);

  // Short spellings for codes already added above.
  alias("Up", "ArrowUp");
  alias("Down", "ArrowDown");
  alias("Left", "ArrowLeft");
  alias("Right", "ArrowRight");
  alias("Esc", "Escape");
  alias("Return", "Enter");
  alias("Del", "Delete");
  alias("NumAdd", "NumpadAdd");
  alias("NumSubtract", "NumpadSubtract");
  alias("NumMultiply", "NumpadMultiply");
  alias("NumDivide", "NumpadDivide");
  alias("NumDecimal", "NumpadDecimal");
  alias("NumEnter", "NumpadEnter");
  alias("NumEqual", "NumpadEqual");
  alias("VolumeUp", "AudioVolumeUp");
  alias("VolumeDown", "AudioVolumeDown");
  alias("VolumeMute", "AudioVolumeMute");
  return keys;
}

// Each byte is cast to `unsigned char` before `tolower`, since passing a negative `char` value is
// undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// `exact` serves a lone key with no modifiers; `folded` serves keys that follow modifiers, which
// are lower-cased first.
struct KeyTables {
  std::unordered_map<std::string, std::string> exact;     // as written -> code
  std::unordered_map<std::string, std::string> folded;    // lower case -> code
};

// Built once on the first call; initialising a function-local static is thread-safe in C++11 and
// later.
const KeyTables& key_tables() {
  static const KeyTables tables = [] {
    KeyTables t;
    for (auto& key : make_key_names()) {
      t.folded.emplace(lower(key.name), key.code);
      t.exact.emplace(std::move(key.name), std::move(key.code));
    }
    return t;
  }();
  return tables;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Sets the modifier a word names; false when the word is no modifier.
bool apply_modifier(const std::string& word, Shortcut& shortcut) {
  // `word` is already lower-cased. The "cmdor…" forms set `control`, not `super`. A repeated
  // modifier just sets its flag again, so `"Shift+Shift+A"` is accepted.
  if (word == "alt" || word == "option") {
    shortcut.alt = true;
  } else if (word == "ctrl" || word == "control" || word == "cmdorctrl" || word == "cmdorcontrol" ||
             word == "commandorctrl" || word == "commandorcontrol") {
    shortcut.control = true;
  } else if (word == "cmd" || word == "command" || word == "super") {
    shortcut.super = true;
  } else if (word == "shift") {
    shortcut.shift = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Lists only the entries whose name equals their code, that is those added by `same`: `"KeyA"` is
// listed, `"A"` and `"Esc"` are not. The sort gives a fixed order, since `unordered_map` iteration
// order is unspecified.
std::vector<std::string> accelerator_key_codes() {
  std::vector<std::string> codes;
  for (const auto& [name, code] : key_tables().exact)
    if (name == code) codes.push_back(code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

Result<Shortcut> parse_accelerator(std::string_view text) {
  auto invalid = [text](std::string why) {
    return Error("invalid accelerator \"" + std::string(text) + "\": " + std::move(why));
  };
  std::vector<std::string_view> tokens;
  // Splits at every `'+'` and keeps empty pieces: `"Ctrl+"` gives `["Ctrl", ""]`, and `""` gives
  // `[""]`.
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Shortcut shortcut;
  const KeyTables& keys = key_tables();
  // A lone token is looked up as written, with no trimming or case folding. `"A"` gives `KeyA`,
  // but `"a"` and `" A"` are rejected, whereas `"Shift+a"` is accepted.
  if (tokens.size() == 1) {
    auto it = keys.exact.find(std::string(tokens[0]));
    if (it == keys.exact.end()) return invalid("\"" + std::string(tokens[0]) + "\" is not a key name");
    shortcut.code = it->second;
    return shortcut;
  }

  bool have_key = false;
  // Every token is trimmed and lower-cased. Modifiers may come in any order, but the single key
  // must be last. `"Ctrl + Shift + a"` gives control, shift and `KeyA`; `"A+Ctrl"` fails on
  // `"Ctrl"` after the key.
  for (std::string_view raw : tokens) {
    std::string_view token = trim(raw);
    // Tested before the after-key check, so `"A++"` reports an empty token.
    if (token.empty()) return invalid("empty token");
    if (have_key) return invalid("\"" + std::string(token) + "\" after the key");
    std::string word = lower(token);
    // Modifier words are tried first, so a word that names a modifier is never looked up as a key.
    if (apply_modifier(word, shortcut)) continue;
    auto it = keys.folded.find(word);
    if (it == keys.folded.end()) return invalid("\"" + std::string(token) + "\" is not a key name");
    shortcut.code = it->second;
    have_key = true;
  }
  // For example `"Ctrl+Shift"`: only modifiers, no key.
  if (!have_key) return invalid("no key");
  return shortcut;
}

}  // namespace platform
