// Accelerator text as the settings and the profile page hand it over.
#include <gtest/gtest.h>

#include "platform/plugins/global_shortcut.hpp"

namespace {
using namespace platform;

// "ctrl+shift KeyK", or "invalid".
std::string describe(const Result<Shortcut>& parsed) {
  if (!parsed) return "invalid";
  std::string out;
  auto add = [&out](bool on, const char* name) {
    if (!on) return;
    if (!out.empty()) out += '+';
    out += name;
  };
  add(parsed->alt, "alt");
  add(parsed->control, "ctrl");
  add(parsed->shift, "shift");
  add(parsed->super, "super");
  return (out.empty() ? "" : out + " ") + parsed->code;
}

TEST(AcceleratorTest, Grammar) {
  struct Case {
    const char* text;
    const char* parsed;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Shift+K", "ctrl+shift KeyK"},
      {"cmdorctrl+shift+k", "ctrl+shift KeyK"},  // the default in lower case
      {"CmdOrCtrl+Alt+J", "alt+ctrl KeyJ"},
      {"K", "KeyK"},  // one token: the key alone
      {"F5", "F5"},
      {"\\", "Backslash"},
      {" K", "invalid"},  // one token keeps its white space
      {"K ", "invalid"},
      {"k", "invalid"},  // one token is taken exactly as written
      {"", "invalid"},
      {"Ctrl+Shift", "invalid"},  // no key
      {"Ctrl++K", "invalid"},     // empty token
      {"+", "invalid"},
      {"K+Ctrl", "invalid"},         // a token after the key
      {"Ctrl+K+L", "invalid"},
      {"Ctrl+Shift+ ", "invalid"},   // the last token a space
      {"Ctrl+\\", "ctrl Backslash"},
      {"Ctrl+\\\\", "invalid"},      // two backslashes, as an escaped payload carries them
      {" Ctrl + Shift + K ", "ctrl+shift KeyK"},  // trimmed in longer texts
      {"Ctrl+Control+CommandOrControl+K", "ctrl KeyK"},  // a modifier counts once
      {"Option+Command+Space", "alt+super Space"},
      {"Alt+Cmd+Super+Shift+Tab", "alt+shift+super Tab"},
      {"CommandOrCtrl+CmdOrControl+Enter", "ctrl Enter"},
      {"Ctrl+Meta+K", "invalid"},  // not a modifier word, so a key, and no key name
      {"Ctrl+KeyK", "ctrl KeyK"},
      {"Ctrl+1", "ctrl Digit1"},
      {"Ctrl+Digit1", "ctrl Digit1"},
      {"Ctrl+Num1", "ctrl Numpad1"},
      {"Ctrl+numpad1", "ctrl Numpad1"},
      {"Alt+F24", "alt F24"},
      {"Alt+F25", "invalid"},
      {"Ctrl+Up", "ctrl ArrowUp"},
      {"Ctrl+arrowdown", "ctrl ArrowDown"},
      {"Alt+Esc", "alt Escape"},
      {"Shift+Return", "shift Enter"},
      {"Ctrl+PageUp", "ctrl PageUp"},
      {"Ctrl+`", "ctrl Backquote"},
      {"Ctrl+-", "ctrl Minus"},
      {"Ctrl+=", "ctrl Equal"},
      {"Ctrl+[", "ctrl BracketLeft"},
      {"Ctrl+]", "ctrl BracketRight"},
      {"Ctrl+;", "ctrl Semicolon"},
      {"Ctrl+'", "ctrl Quote"},
      {"Ctrl+,", "ctrl Comma"},
      {"Ctrl+.", "ctrl Period"},
      {"Ctrl+/", "ctrl Slash"},
      {"Shift+AudioVolumeUp", "shift AudioVolumeUp"},
      {"Shift+MediaPlayPause", "shift MediaPlayPause"},
      {"Ctrl+NumpadAdd", "ctrl NumpadAdd"},
      {"Ctrl+Ä", "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_accelerator(c.text)), c.parsed) << "\"" << c.text << "\"";
}

TEST(AcceleratorTest, TheDefaultAndItsLowerCaseGiveTheSameCombination) {
  auto a = parse_accelerator("CmdOrCtrl+Shift+K");
  auto b = parse_accelerator("cmdorctrl+shift+k");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->id(), b->id());
}

}  // namespace
