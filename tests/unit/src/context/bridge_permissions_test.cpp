/*
 * Checks the bridge permissions the application builds: 143 allowed commands, each with one grant
 * for local pages in window main, plus two command scopes and an empty fs plugin scope. admit must
 * accept every listed key from that page and refuse it from a remote page or another window. It
 * must also refuse a list of operations that are left out, each with the same ACL message.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "context/app_context.hpp"

namespace {

using platform::ExecutionContext;
using platform::PageOrigin;

// Built once and shared by every test through a function-local static.
const platform::BridgePermissions& perms() {
  static const auto p = veltar::context::build_bridge_permissions();
  return p;
}

// kLocal is the app's own page; kRemote is a remote origin, which is refused for every key.
const PageOrigin kLocal{ExecutionContext::local, "vessel://localhost/index.html"};
const PageOrigin kRemote{ExecutionContext::remote, "http://127.0.0.1:8080/"};

// Splits ops on whitespace and prefixes each with the plugin, so keys("process", "exit restart")
// gives "plugin:process|exit" and "plugin:process|restart".
std::vector<std::string> keys(const std::string& plugin, const std::string& ops) {
  std::vector<std::string> out;
  std::istringstream in(ops);
  std::string op;
  while (in >> op) out.push_back("plugin:" + plugin + "|" + op);
  return out;
}

TEST(BridgePermissions, Shape) {
  const auto& p = perms();
  EXPECT_EQ(p.allowed.size(), 143u);
  EXPECT_TRUE(p.denied.empty());
  // Every grant is for local pages only, in the window labelled exactly main, with no webview
  // patterns.
  for (const auto& [key, grants] : p.allowed) {
    ASSERT_EQ(grants.size(), 1u) << key;
    const auto& g = grants[0];
    EXPECT_EQ(g.context, ExecutionContext::local) << key;
    EXPECT_EQ(g.window_patterns, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(g.webview_patterns.empty()) << key;
    const std::set<std::string> scope1{"plugin:opener|open_url"};
    const std::set<std::string> scope2{"plugin:fs|open", "plugin:fs|write", "plugin:fs|write_file"};
    // Scope 1 belongs only to opener open_url and scope 2 only to fs open, write and write_file;
    // every other grant has no scope number.
    if (scope1.count(key)) EXPECT_EQ(g.scope_number, 1u) << key;
    else if (scope2.count(key)) EXPECT_EQ(g.scope_number, 2u) << key;
    else EXPECT_FALSE(g.scope_number.has_value()) << key;
  }
  ASSERT_EQ(p.command_scopes.size(), 2u);
  EXPECT_EQ(p.command_scopes.at(1).allow.size(), 2u);
  EXPECT_EQ(p.command_scopes.at(2).allow.size(), 5u);
  EXPECT_EQ(p.command_scopes.at(2).allow[4], (platform::Json{{"path", "$TEMP/**"}}));
  ASSERT_EQ(p.plugin_scopes.size(), 1u);
  // The fs plugin scope entry exists but has neither allow nor deny rules.
  EXPECT_TRUE(p.plugin_scopes.at("fs").allow.empty());
  EXPECT_TRUE(p.plugin_scopes.at("fs").deny.empty());
}

TEST(BridgePermissions, EveryKeyAdmittedFromTheLocalPageInMain) {
  for (const auto& [key, grants] : perms().allowed) {
    // Window and webview labels are both main, as for a call from the app's own page.
    auto r = platform::admit(perms(), key, "main", "main", kLocal);
    EXPECT_TRUE(r.ok()) << key;
  }
  auto open = platform::admit(perms(), "plugin:opener|open_url", "main", "main", kLocal);
  ASSERT_TRUE(open.ok());
  // admit hands back the grant's command scope; for open_url this is scope 1, whose first allow
  // entry is the http pattern.
  ASSERT_EQ(open->grant_scopes.size(), 1u);
  EXPECT_EQ(open->grant_scopes[0]->allow[0], (platform::Json{{"url", "http://**"}}));
  auto write = platform::admit(perms(), "plugin:fs|write_file", "main", "main", kLocal);
  ASSERT_TRUE(write.ok());
  // write_file receives a plugin scope pointer even though that scope is empty.
  ASSERT_NE(write->plugin_scope, nullptr);
  EXPECT_TRUE(write->plugin_scope->allow.empty());
}

TEST(BridgePermissions, EveryKeyRefusedFromARemotePageOrAnotherWindow) {
  for (const auto& [key, grants] : perms().allowed) {
    // The four pairs cover a remote page in main, a local page in another window, a label that
    // differs only in case, and a remote page in another window.
    for (const auto& [window, origin] : {std::pair{"main", kRemote}, std::pair{"other", kLocal},
                                         std::pair{"Main", kLocal}, std::pair{"other", kRemote}}) {
      auto r = platform::admit(perms(), key, window, window, origin);
      ASSERT_FALSE(r.ok()) << key << " from " << window;
      // Every refusal carries the same message, whatever the reason.
      EXPECT_EQ(r.error().message, "Command " + key + " not allowed by ACL");
    }
  }
}

TEST(BridgePermissions, OperationsNotListedAreRefused) {
  std::vector<std::string> refused;
  auto add = [&](const std::vector<std::string>& v) { refused.insert(refused.end(), v.begin(), v.end()); };
  add(keys("updater", "check download download_and_install install"));
  add(keys("process", "exit restart"));
  add(keys("global-shortcut", "is_registered register register_all unregister unregister_all"));
  add(keys("window-state", "filename restore_state save_window_state"));
  add(keys("window",
           "set_always_on_bottom set_always_on_top set_background_color set_badge_count set_badge_label "
           "set_closable set_content_protected set_cursor_grab set_cursor_icon set_cursor_position "
           "set_cursor_visible set_decorations set_effects set_enabled set_focus set_focusable set_fullscreen "
           "set_icon set_ignore_cursor_events set_max_size set_maximizable set_min_size set_minimizable "
           "set_overlay_icon set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen "
           "set_size set_size_constraints set_skip_taskbar set_theme set_title set_title_bar_style "
           "set_visible_on_all_workspaces center close create destroy hide maximize minimize "
           "request_user_attention show start_resize_dragging toggle_maximize unmaximize unminimize"));
  add(keys("webview",
           "clear_all_browsing_data create_webview create_webview_window print reparent "
           "set_webview_auto_resize set_webview_background_color set_webview_focus set_webview_position "
           "set_webview_size set_webview_zoom webview_close webview_hide webview_show"));
  add(keys("app", "app_hide app_show default_window_icon fetch_data_store_identifiers remove_data_store "
                  "set_app_theme set_dock_visibility"));
  add(keys("clipboard-manager", "clear read_image read_text write_html write_image"));
  add(keys("fs", "copy_file create fstat ftruncate lstat read remove rename seek size "
                 "start_accessing_security_scoped_resource stat stop_accessing_security_scoped_resource "
                 "truncate unwatch watch write_text_file"));
  add(keys("opener", "open_path reveal_item_in_dir"));
  add(keys("dialog", "confirm"));
  // 4 + 2 + 5 + 3 + 49 + 14 + 7 + 5 + 17 + 2 + 1 = 109 counts the words in each list above, so a
  // name that is lost or run together with another changes the total.
  EXPECT_EQ(refused.size(), 4u + 2 + 5 + 3 + 49 + 14 + 7 + 5 + 17 + 2 + 1);
  for (const auto& key : refused) {
    // Each is refused from the same page and window from which every allowed key is admitted.
    auto r = platform::admit(perms(), key, "main", "main", kLocal);
    ASSERT_FALSE(r.ok()) << key;
    EXPECT_EQ(r.error().message, "Command " + key + " not allowed by ACL");
  }
}

}  // namespace
