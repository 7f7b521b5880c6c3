#pragma once
// What the application hands the framework to build from: configuration, assets, icon,
// package information, bridge permissions and the page's global scripts.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/assets.hpp"
#include "platform/json.hpp"
#include "platform/permissions.hpp"
#include "platform/semver.hpp"

namespace platform {

// The framework's name, used in its own messages.
inline constexpr std::string_view kFrameworkName = "vessel";
// The framework's IPC origin as the content-security policy names it. On WebKitGTK the calls
// travel on the custom scheme ipc://localhost (see docs/bridge.md), which the policy's
// connect-src allows through its ipc: source.
inline constexpr std::string_view kIpcOrigin = "http://ipc.localhost";
// The application's own page origin (custom scheme served from the asset provider).
inline constexpr std::string_view kAppScheme = "vessel";
inline constexpr std::string_view kAppOrigin = "vessel://localhost";

enum class TitleBarStyle { visible, transparent, overlay };
enum class Theme { light, dark };

struct WindowSpec {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";  // relative: served from the asset provider
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  std::string title;
  bool fullscreen = false, focus = true, transparent = false, maximized = false;
  bool visible = true, decorations = true, always_on_top = false, content_protected = false;
  bool skip_taskbar = false;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::visible;
  bool hidden_title = false, shadow = true, incognito = false;
  bool zoom_hotkeys_enabled = false, use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<std::string> data_directory;
  bool general_autofill_enabled = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  std::optional<std::string> content_security_policy;
  bool global_api = true;
  bool freeze_prototype = false;
  bool modify_csp = true;  // add script hashes and nonces to the served policy
  std::unordered_map<std::string, Json> plugins;
  std::string dev_address;  // parsed URL text; development builds only
  std::string web_build_folder;
  std::vector<std::string> bundle_icons;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA pixels referenced in place.
struct IconView {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct Context {
  AppConfig configuration;
  std::unique_ptr<AssetProvider> assets;
  IconView window_icon;
  PackageInfo package_info;
  BridgePermissions permissions;
  std::vector<std::string_view> global_scripts;
};

// The framework's own twelve page scripts: its core script, then one per plugin that has a
// script part, in the alphabetical order of the plugin keys. Static data.
std::span<const std::string_view> framework_global_scripts();

}  // namespace platform
