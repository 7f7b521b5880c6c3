#pragma once
// Every event name that crosses between the page and the shell, in one place. The framework
// refuses to listen on a bad name, so these stay lower-case "area:name" constants.
#include <string_view>

namespace veltar::events {

// Page to shell.
inline constexpr std::string_view app_lang = "app:lang";
inline constexpr std::string_view app_unread = "app:unread";
inline constexpr std::string_view app_availability = "app:availability";
inline constexpr std::string_view app_shortcut = "app:shortcut";
inline constexpr std::string_view app_restart_update = "app:restart-update";
inline constexpr std::string_view app_check_update = "app:check-update";

// Shell to page, always sent to the windows labelled `main`.
inline constexpr std::string_view tray_set_availability = "tray:set-availability";
inline constexpr std::string_view update_ready = "update:ready";
inline constexpr std::string_view update_none = "update:none";

// The label every shell emit targets.
inline constexpr std::string_view main_window = "main";

}  // namespace veltar::events
