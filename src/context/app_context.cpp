/*
 * Assembles the platform Context the framework starts the program from: the configuration with one
 * main window, the content security policy, dev and build locations, bundle icons and updater
 * settings, then the embedded asset store, package info, bridge permissions, window icon and
 * framework scripts. build_app_context takes the window from main_window_spec and the allow-list
 * from build_bridge_permissions, and stops through fatal when the package version does not parse.
 */
#include "context/app_context.hpp"

#include <memory>
#include <string>

#include "context/asset_store.hpp"
#include "context/build_settings.hpp"
#include "context/window_icon.hpp"
#include "platform/fatal.hpp"

namespace veltar::context {

platform::WindowSpec main_window_spec() {
  platform::WindowSpec w;
  w.label = "main";
  w.create = true;
  w.url = "index.html";
  w.user_agent.reset();
  w.drag_drop_enabled = false;  // drops reach the page's own handler (file upload)
  w.center = false;
  w.width = 1440;
  w.height = 900;
  w.min_width = 1280;
  w.min_height = 720;
  w.resizable = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = std::string(kProductName);
  w.fullscreen = false;
  w.focus = true;
  w.transparent = false;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_top = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.title_bar_style = platform::TitleBarStyle::overlay;
  w.hidden_title = true;
  w.shadow = true;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.use_https_scheme = false;
  w.general_autofill_enabled = true;
  return w;
}

platform::Context build_app_context(const AssetStoreTables& assets) {
  platform::Context ctx;
  auto& cfg = ctx.configuration;
  cfg.product_name = std::string(kProductName);
  cfg.version = std::string(kVersion);
  cfg.identifier = std::string(kIdentifier);
  cfg.windows.push_back(main_window_spec());

  std::string policy(kContentSecurityPolicy);
  // The IPC origin is appended after a space, so it lands at the end of the policy's last
  // directive, connect-src, alongside "ipc:".
  policy += ' ';
  policy += platform::kIpcOrigin;
  cfg.content_security_policy = std::move(policy);
  cfg.global_api = true;
  cfg.freeze_prototype = false;
  cfg.modify_csp = true;

  cfg.dev_address = "http://localhost:5721/";
  cfg.web_build_folder = "../../web/dist-desktop";
  cfg.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};

  platform::Json updater = platform::Json::object();
  // Given as JSON in the form parse_updater_settings reads; no dangerousInsecureTransportProtocol
  // key is set, so that parser accepts only an https endpoint here.
  updater["endpoints"] = platform::Json::array({std::string(kUpdaterEndpoint)});
  updater["pubkey"] = std::string(kUpdaterPubkey);
  cfg.plugins.insert_or_assign("updater", std::move(updater));

  // AssetStore keeps its own copy of the table descriptor, so the caller's descriptor need not
  // outlive the context, though the data it points at must.
  ctx.assets = std::make_unique<AssetStore>(assets);

  ctx.package_info.name = cfg.product_name;
  auto version = platform::SemVer::parse(cfg.version);
  // A version SemVer::parse rejects stops startup here instead of yielding a context without a
  // package version.
  if (!version) platform::fatal("invalid package version: " + version.error().message);
  ctx.package_info.version = std::move(version.value());
  ctx.package_info.authors = "";
  ctx.package_info.description = "veltar 坐席桌面端";
  ctx.package_info.package_name = "velta-desktop";

  ctx.permissions = build_bridge_permissions();

  const auto icon = default_window_icon_rgba();
  ctx.window_icon = platform::IconView{icon, default_window_icon_width, default_window_icon_height};
  const auto scripts = platform::framework_global_scripts();
  ctx.global_scripts.assign(scripts.begin(), scripts.end());
  return ctx;
}

}  // namespace veltar::context
