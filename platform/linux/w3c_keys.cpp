/*
 * Maps W3C key codes to X keysyms in two stages. Letters, top-row digits, numpad digits and F1 to
 * F24 are computed from the code's suffix. Every other code is looked up by exact match in a fixed
 * table, and anything unmatched yields nothing. is_single and function_key_number check the suffix
 * before any arithmetic, so only exact forms such as "KeyA" or "F12" are computed; malformed ones
 * fall through to the table and then to nullopt.
 */
#include "w3c_keys.hpp"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <array>
#include <string>

#include "platform/backend.hpp"

namespace platform::linux_backend {
namespace {

struct NamedKey {
  std::string_view code;
  std::uint32_t keysym;
};

// Keys whose name says nothing about their symbol. Letters, digits, F keys and the numpad
// digits follow patterns and are handled in code.
constexpr std::array kNamedKeys{
    NamedKey{"ArrowUp", XK_Up},
    NamedKey{"ArrowDown", XK_Down},
    NamedKey{"ArrowLeft", XK_Left},
    NamedKey{"ArrowRight", XK_Right},
    NamedKey{"Space", XK_space},
    NamedKey{"Enter", XK_Return},
    NamedKey{"Tab", XK_Tab},
    NamedKey{"Escape", XK_Escape},
    NamedKey{"Backspace", XK_BackSpace},
    NamedKey{"Delete", XK_Delete},
    NamedKey{"Insert", XK_Insert},
    NamedKey{"Home", XK_Home},
    NamedKey{"End", XK_End},
    NamedKey{"PageUp", XK_Page_Up},
    NamedKey{"PageDown", XK_Page_Down},
    NamedKey{"NumpadAdd", XK_KP_Add},
    NamedKey{"NumpadSubtract", XK_KP_Subtract},
    NamedKey{"NumpadMultiply", XK_KP_Multiply},
    NamedKey{"NumpadDivide", XK_KP_Divide},
    NamedKey{"NumpadDecimal", XK_KP_Decimal},
    NamedKey{"NumpadEnter", XK_KP_Enter},
    NamedKey{"NumpadEqual", XK_KP_Equal},
    NamedKey{"Backquote", XK_grave},
    NamedKey{"Minus", XK_minus},
    NamedKey{"Equal", XK_equal},
    NamedKey{"BracketLeft", XK_bracketleft},
    NamedKey{"BracketRight", XK_bracketright},
    NamedKey{"Backslash", XK_backslash},
    NamedKey{"Semicolon", XK_semicolon},
    NamedKey{"Quote", XK_apostrophe},
    NamedKey{"Comma", XK_comma},
    NamedKey{"Period", XK_period},
    NamedKey{"Slash", XK_slash},
    NamedKey{"CapsLock", XK_Caps_Lock},
    NamedKey{"PrintScreen", XK_Print},
    NamedKey{"ScrollLock", XK_Scroll_Lock},
    NamedKey{"Pause", XK_Pause},
    NamedKey{"ContextMenu", XK_Menu},
    NamedKey{"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    NamedKey{"AudioVolumeDown", XF86XK_AudioLowerVolume},
    NamedKey{"AudioVolumeMute", XF86XK_AudioMute},
    NamedKey{"MediaPlayPause", XF86XK_AudioPlay},
    NamedKey{"MediaStop", XF86XK_AudioStop},
    NamedKey{"MediaTrackNext", XF86XK_AudioNext},
    NamedKey{"MediaTrackPrevious", XF86XK_AudioPrev},
};

// "F1".."F24" -> 1..24; anything else (F0, F25, F01, F1x) -> 0.
int function_key_number(std::string_view digits) {
  // The length and leading-zero checks reject "F01" and "F123" before parsing, and two digits at
  // most keep n small.
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  // For example "24" gives 24, while "25" gives 0, which the caller reads as not an F key.
  return n <= 24 ? n : 0;
}

// True only for exactly one character within [lo, hi], so an empty rest or "KeyAB" fails and goes
// on to the table.
bool is_single(std::string_view rest, char lo, char hi) { return rest.size() == 1 && rest[0] >= lo && rest[0] <= hi; }

}  // namespace

std::optional<std::uint32_t> keysym_for_code(std::string_view code) {
  // "KeyC" gives code[3] - 'A' = 2, so XK_a + 2; this relies on the lower-case letter keysyms
  // being consecutive.
  if (code.starts_with("Key") && is_single(code.substr(3), 'A', 'Z'))
    return XK_a + static_cast<std::uint32_t>(code[3] - 'A');  // the unshifted, lower-case symbol
  if (code.starts_with("Digit") && is_single(code.substr(5), '0', '9'))
    return XK_0 + static_cast<std::uint32_t>(code[5] - '0');
  // "NumpadAdd" also has this prefix but fails is_single, so it reaches the table.
  if (code.starts_with("Numpad") && is_single(code.substr(6), '0', '9'))
    return XK_KP_0 + static_cast<std::uint32_t>(code[6] - '0');
  if (code.starts_with("F")) {
    // "F10" gives n = 10 and so XK_F1 + 9; n = 0 falls through to the table, which has no name
    // starting with F.
    if (int n = function_key_number(code.substr(1)); n > 0) return XK_F1 + static_cast<std::uint32_t>(n - 1);
  }
  // A linear scan with exact, case-sensitive comparison, so "enter" or "keya" finds nothing.
  for (const auto& key : kNamedKeys)
    if (key.code == code) return key.keysym;
  return std::nullopt;
}

}  // namespace platform::linux_backend
