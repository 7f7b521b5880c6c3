#pragma once
// The window-state plugin: remembers each window's placement in `.window-state.json` in the
// application's configuration folder, applies it when the window is created and writes it
// when the program exits (never after a fatal end: that skips every exit hook).
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/backend.hpp"
#include "platform/plugin.hpp"

namespace platform {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Label to placement; the file's layout, both ways. Entries that do not read are skipped.
std::map<std::string, WindowPlacement> window_states_from_json(const Json& file);
Json window_states_to_json(const std::map<std::string, WindowPlacement>& states);

// Registered as "window-state".
std::unique_ptr<Plugin> make_window_state_plugin();

}  // namespace platform
