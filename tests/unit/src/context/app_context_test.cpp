/*
 * Checks the context built from the embedded web assets against the application's settings. It
 * covers the identity, the single main window, the content security policy, the updater's endpoint
 * and key, the package data, the window icon, the global scripts and the entry page.
 */
#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "context/app_context.hpp"
#include "veltar_web_assets.hpp"

namespace {

using veltar::context::build_app_context;

// A function-local static builds the context on first use; every test reads that one copy.
const platform::Context& ctx() {
  static const platform::Context c = build_app_context(veltar::context::embedded_asset_store());
  return c;
}

// Decodes standard padded base64 with libsodium. An output buffer the size of the input is always
// large enough, and any decoding error yields an empty string, so the size checks that follow
// fail.
std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.c_str(),
                        text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

TEST(AppContext, Identity) {
  const auto& cfg = ctx().configuration;
  EXPECT_EQ(cfg.product_name, "veltar");
  EXPECT_EQ(cfg.version, "1.0.3");
  EXPECT_EQ(cfg.identifier.size(), 14u);
  EXPECT_TRUE(std::regex_match(cfg.identifier, std::regex(R"([a-z]+\.[a-z]+\.velta)")));
  EXPECT_TRUE(cfg.global_api);
  EXPECT_FALSE(cfg.freeze_prototype);
  EXPECT_TRUE(cfg.modify_csp);
  EXPECT_EQ(cfg.dev_address.size(), 22u);
  EXPECT_NE(cfg.dev_address.find(":5721"), std::string::npos);
  EXPECT_EQ(cfg.web_build_folder, "../../web/dist-desktop");
  EXPECT_EQ(cfg.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns",
                                                         "icons/icon.ico"}));
}

TEST(AppContext, MainWindowDefinition) {
  const auto& windows = ctx().configuration.windows;
  ASSERT_EQ(windows.size(), 1u);
  const auto& w = windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_FALSE(w.user_agent.has_value());
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.x.has_value());
  EXPECT_FALSE(w.y.has_value());
  EXPECT_EQ(w.width, 1440);
  EXPECT_EQ(w.height, 900);
  EXPECT_EQ(w.min_width, 1280);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
  EXPECT_EQ(w.title, "veltar");
  EXPECT_FALSE(w.fullscreen || w.transparent || w.maximized || w.always_on_top || w.content_protected ||
               w.skip_taskbar || w.incognito || w.zoom_hotkeys_enabled || w.use_https_scheme);
  EXPECT_TRUE(w.focus && w.visible && w.decorations && w.shadow && w.hidden_title && w.general_autofill_enabled);
  EXPECT_EQ(w.title_bar_style, platform::TitleBarStyle::overlay);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.devtools.has_value());
  EXPECT_FALSE(w.data_directory.has_value());
}

TEST(AppContext, ContentSecurityPolicyEndsWithTheIpcOrigin) {
  const auto& csp = *ctx().configuration.content_security_policy;
  EXPECT_EQ(csp.size(), 233u);
  EXPECT_EQ(csp.substr(0, 212), veltar::context::kContentSecurityPolicy);
  EXPECT_EQ(csp.substr(212), " http://ipc.localhost");
}

TEST(AppContext, UpdaterSettings) {
  const auto& plugins = ctx().configuration.plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  // rfind starting from position 0 returns 0 only when the text begins with the prefix.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  const std::string tmpl(veltar::context::kUpdateEndpointTemplate);
  EXPECT_EQ(tmpl.size(), 81u);
  // The template, 81 characters long, must make up the endpoint's last 81 characters.
  EXPECT_EQ(endpoint.substr(endpoint.size() - tmpl.size()), tmpl);

  const std::string pubkey = updater.at("pubkey");
  // 152 base64 characters without padding decode to 152 / 4 * 3 = 114 bytes. These are a comment
  // line of 56 characters, a newline at index 56, a key line from 57 to 112 and a closing newline
  // at 113.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_EQ(file.size(), 114u);
  const auto nl = file.find('\n');
  ASSERT_EQ(nl, 56u);
  EXPECT_EQ(file.rfind("untrusted comment: ", 0), 0u);
  const std::string key_line = file.substr(57, 56);
  EXPECT_EQ(file[113], '\n');
  // The 56-character key line decodes to 56 / 4 * 3 = 42 bytes, of which the first two must be
  // "Ed".
  const std::string key = base64_decode(key_line);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(AppContext, PackageInfo) {
  const auto& p = ctx().package_info;
  EXPECT_EQ(p.name, "veltar");
  EXPECT_EQ(p.version, (platform::SemVer{1, 0, 3, "", ""}));
  EXPECT_EQ(p.authors, "");
  EXPECT_EQ(p.description, "veltar 坐席桌面端");
  // The size counts UTF-8 bytes: seven for "veltar " and three for each of the five CJK
  // characters, so 7 + 15 = 22.
  EXPECT_EQ(p.description.size(), 22u);
  EXPECT_EQ(p.package_name, "velta-desktop");
}

TEST(AppContext, WindowIconIsOpaqueThirtyTwoSquare) {
  const auto& icon = ctx().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at four bytes each make 4096 bytes. The loop visits bytes 3, 7, 11 and so on,
  // which is the alpha byte of each pixel.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
}

TEST(AppContext, TwelveGlobalScriptsStartingWithTheCore) {
  const auto& scripts = ctx().global_scripts;
  ASSERT_EQ(scripts.size(), 12u);
  // Only the first script is checked for content; the others are only counted.
  EXPECT_NE(scripts[0].find("__VESSEL__"), std::string_view::npos);
}

TEST(AppContext, AssetsServeTheEntryPage) {
  // Asset paths start with "/"; the entry page must contain a module script tag.
  auto page = ctx().assets->read("/index.html");
  ASSERT_TRUE(page.has_value());
  std::string html(page->begin(), page->end());
  EXPECT_NE(html.find("type=\"module\""), std::string::npos);
}

}  // namespace
