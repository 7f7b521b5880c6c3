#pragma once
// W3C UI Events `code` values of the keys a global shortcut may use, mapped to X keysyms.
// Kept free of X headers so the table can be tested without a display.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::linux_backend {

// The X keysym of the key's unshifted symbol on a US layout, or nothing for an unknown code.
// The code is compared exactly (W3C codes are case-sensitive).
std::optional<std::uint32_t> keysym_for_code(std::string_view code);

}  // namespace platform::linux_backend
