#pragma once
// The application context: everything the framework builds the running program from.
#include <string_view>

#include "context/asset_tables.hpp"
#include "platform/config.hpp"
#include "platform/permissions.hpp"

namespace veltar::context {

inline constexpr std::string_view kProductName = "veltar";
inline constexpr std::string_view kVersion = "1.0.3";
inline constexpr std::string_view kIdentifier = "com.velt.velta";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http: https:; media-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' http: https: ws: wss: ipc:";
inline constexpr std::string_view kUpdateEndpointTemplate =
    "/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";

// Built once on the context-creation thread; read-only afterwards.
platform::Context build_app_context(const AssetStoreTables& assets);

platform::WindowSpec main_window_spec();
// The allow-list of page calls, from the committed data under config/.
platform::BridgePermissions build_bridge_permissions();

}  // namespace veltar::context
