#pragma once
// The updater plugin. For now its init: it reads and checks the configuration's `updater`
// entry and keeps it in the application's state for the update check.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/plugin.hpp"
#include "platform/result.hpp"

namespace platform {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // URL templates with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // Base64 of a minisign public-key file
  bool dangerous_insecure_transport_protocol = false;
  Json raw = Json::object();  // the whole entry, for settings read later (install options)
};

// Managed by the plugin's init.
struct UpdaterState {
  UpdaterSettings settings;
};

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The checked settings, or the plain reason they are unreadable (init wraps it).
Result<UpdaterSettings> parse_updater_settings(const Json& settings);

// Registered as "updater".
std::unique_ptr<Plugin> make_updater_plugin();

}  // namespace platform
