/*
 * Checks keysym_for_code, which maps a W3C key code name to an X keysym, and Shortcut::id. Named
 * codes must map to the unshifted symbol, and near-miss names must map to nothing. Every code in
 * the full list must resolve, with no two codes sharing a symbol. The id must stay the same for
 * equal combinations, and each modifier and the code must change it.
 */
#include "w3c_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/backend.hpp"

namespace {

using platform::linux_backend::keysym_for_code;

// The cases cover both ends of each numbered range (KeyA/KeyZ, Digit0/Digit9, F1/F24,
// Numpad0/Numpad9) and names that differ from the keysym's own, such as Enter to XK_Return or
// Backquote to XK_grave.
TEST(W3cKeys, CodesMapToTheUnshiftedSymbol) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"KeyA", XK_a},           {"KeyK", XK_k},         {"KeyZ", XK_z},
      {"Digit0", XK_0},         {"Digit9", XK_9},       {"F1", XK_F1},
      {"F12", XK_F12},          {"F24", XK_F24},        {"Numpad0", XK_KP_0},
      {"Numpad9", XK_KP_9},     {"NumpadEnter", XK_KP_Enter}, {"Enter", XK_Return},
      {"ArrowLeft", XK_Left},   {"Backquote", XK_grave}, {"Quote", XK_apostrophe},
      {"Backslash", XK_backslash}, {"Equal", XK_equal}, {"ContextMenu", XK_Menu},
      {"PrintScreen", XK_Print}, {"MediaPlayPause", XF86XK_AudioPlay},
      {"AudioVolumeDown", XF86XK_AudioLowerVolume}, {"MediaTrackPrevious", XF86XK_AudioPrev},
  };
  for (const auto& [code, sym] : cases) {
    auto got = keysym_for_code(code);
    // ASSERT leaves this test before the empty result is dereferenced, and the streamed code names
    // the failing case.
    ASSERT_TRUE(got) << code;
    EXPECT_EQ(*got, sym) << code;
  }
}

TEST(W3cKeys, NamesOutsideTheTableAreUnknown) {
  // Wrong case ("keyk", "Keya"), numbers out of range ("Digit10", "F0", "F25"), a leading zero
  // ("F01"), trailing text ("F1x") and other names for keys ("Up", "Esc") must all be unknown.
  for (const char* code : {"", "K", "keyk", "KEYK", "KeyAA", "Keya", "Digit10", "Digit", "F0", "F25", "F01", "F1x",
                           "Numpad10", "Up", "Esc", "Num1", "ShiftLeft", "Fn"})
    EXPECT_FALSE(keysym_for_code(code)) << '"' << code << '"';
}

TEST(W3cKeys, EveryListedCodeHasItsOwnSymbol) {
  std::vector<std::string> codes;
  for (char c = 'A'; c <= 'Z'; ++c) codes.push_back(std::string("Key") + c);
  for (int i = 0; i <= 9; ++i) codes.push_back("Digit" + std::to_string(i));
  for (int i = 0; i <= 9; ++i) codes.push_back("Numpad" + std::to_string(i));
  for (int i = 1; i <= 24; ++i) codes.push_back("F" + std::to_string(i));
  for (const char* c : {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Space", "Enter", "Tab", "Escape",
                        "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown", "NumpadAdd",
                        "NumpadSubtract", "NumpadMultiply", "NumpadDivide", "NumpadDecimal", "NumpadEnter",
                        "NumpadEqual", "Backquote", "Minus", "Equal", "BracketLeft", "BracketRight", "Backslash",
                        "Semicolon", "Quote", "Comma", "Period", "Slash", "CapsLock", "PrintScreen", "ScrollLock",
                        "Pause", "ContextMenu", "AudioVolumeUp", "AudioVolumeDown", "AudioVolumeMute",
                        "MediaPlayPause", "MediaStop", "MediaTrackNext", "MediaTrackPrevious"})
    codes.emplace_back(c);
  // insert reports false in .second when an earlier code already produced the symbol, so a shared
  // keysym fails naming the later code.
  std::set<std::uint32_t> seen;
  for (const auto& code : codes) {
    auto sym = keysym_for_code(code);
    ASSERT_TRUE(sym) << code;
    EXPECT_TRUE(seen.insert(*sym).second) << code << " shares its symbol";
  }
}

TEST(ShortcutId, SameCombinationSameIdAndEveryPartCounts) {
  platform::Shortcut base;
  base.control = base.shift = true;
  base.code = "KeyK";
  platform::Shortcut copy = base;
  EXPECT_EQ(base.id(), copy.id());
  // Pinned: ids are compared across processes and restarts.
  EXPECT_EQ(base.id(), 0x12f997325ba69ca1ull);

  // The 16 flag combinations on KeyJ plus the base give 17 ids only if all differ; bits 6 (control
  // and shift) differs from the base by its code alone.
  std::set<std::uint64_t> ids{base.id()};
  for (int bits = 0; bits < 16; ++bits) {
    platform::Shortcut s;
    s.alt = bits & 1;
    s.control = bits & 2;
    s.shift = bits & 4;
    s.super = bits & 8;
    s.code = "KeyJ";
    ids.insert(s.id());
  }
  EXPECT_EQ(ids.size(), 17u);
}

}  // namespace
