#pragma once
// The start-at-login plugin: an XDG autostart entry, `$XDG_CONFIG_HOME/autostart/<name>.desktop`,
// that starts the running executable without arguments when the user signs in.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"

namespace platform {

// One command-line argument as the Exec key of a desktop entry holds it: double-quoted with
// the quoting rule's escapes, "%" doubled, then escaped as a string value.
std::string desktop_exec_argument(std::string_view argument);

// The whole entry for the application `name` that starts `executable`; `icon` names the
// program's themed icon (the identifier it is installed under), none when empty.
std::string autostart_entry(std::string_view name, std::string_view executable, std::string_view icon = {});

// The program an entry's Exec key starts (its first argument, unquoted), or nothing when the
// entry has no Exec key in its [Desktop Entry] group.
std::optional<std::string> autostart_entry_program(std::string_view entry);

// Registered as "autostart": the page's enable(), disable() and isEnabled().
std::unique_ptr<Plugin> make_autostart_plugin();

}  // namespace platform
