#pragma once
// The shell's reads of the settings store the page writes (`settings.json`).
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace veltar::settings {

inline constexpr std::string_view server_addr = "server_addr";
inline constexpr std::string_view shortcut = "shortcut";

// The key's value when the store opens and the member holds a JSON string; nothing for a
// store that does not open, a missing member or any other JSON type.
std::optional<std::string> stored_text(const platform::AppHandle& app, std::string_view key);

}  // namespace veltar::settings
