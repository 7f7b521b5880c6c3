#pragma once
// The one system-wide key combination that shows or hides the window `main`.
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/plugins/global_shortcut.hpp"

namespace veltar {

inline constexpr std::string_view default_shortcut = "CmdOrCtrl+Shift+K";

// Replaces whatever the program had registered. Without a text, the settings store's
// `shortcut` (when it holds a JSON string); a text that does not parse gives the default.
// A failed registration leaves no shortcut at all and is not reported.
void register_shortcut(const platform::AppHandle& app, std::optional<std::string> text);

// The shortcut's handler: a press hides `main` when it is in front, else brings it there.
void toggle_main_window(const platform::AppHandle& app, const platform::Shortcut& shortcut,
                        platform::ShortcutState state);

// The listener of `app:shortcut`: the payload is the JSON string the page built.
void on_shortcut_changed(const platform::AppHandle& app, const platform::Event& event);

// The text an `app:shortcut` payload carries; nothing when it is empty once unquoted.
std::optional<std::string> shortcut_text(std::string_view payload);

}  // namespace veltar
