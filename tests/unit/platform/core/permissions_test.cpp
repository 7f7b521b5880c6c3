/*
 * Builds one BridgePermissions from allow and deny grants keyed by command name, then runs each
 * row of a table through admit. Each row checks whether a command is admitted for a window, a
 * webview and a page origin, and with what scopes. Refusals must carry the single ACL message.
 * Admitted calls must report how many distinct command scopes they bring and whether the "fs"
 * plugin scope came along. A second table pins down wildcard_match: "*" stays within one "/"
 * segment, "**" crosses segments, "?" takes one character, and case matters.
 */
#include <gtest/gtest.h>

#include "platform/permissions.hpp"

using namespace platform;

namespace {

// Sets only the window patterns and the optional scope number, so the context stays at its
// default; the table expects such a grant to admit the local page and refuse a remote one in the
// same window.
CommandGrant local_grant(std::vector<std::string> windows, std::optional<std::uint64_t> scope = std::nullopt) {
  CommandGrant g;
  g.window_patterns = std::move(windows);
  g.scope_number = scope;
  return g;
}

// Every row reads this one set of grants. Each command key isolates one rule, so a row's verdict
// traces back to a single entry.
BridgePermissions fixture_permissions() {
  BridgePermissions p;
  p.allowed["plugin:window|title"] = {local_grant({"main"})};
  p.allowed["plugin:opener|open_url"] = {local_grant({"main"}, 1)};
  p.allowed["plugin:fs|write_file"] = {local_grant({"main"}, 2)};
  p.allowed["plugin:fs|read_file"] = {local_grant({"main"})};
  // Two grants naming the same scope hand it over once.
  p.allowed["plugin:fs|write"] = {local_grant({"main"}, 2), local_grant({"ma*"}, 2)};
  // A grant whose scope number names no scope is still a grant.
  p.allowed["plugin:fs|open"] = {local_grant({"main"}, 9)};

  // Admits only remote pages whose URL matches the pattern; the table expects a local page under
  // this grant to be refused.
  CommandGrant remote;
  remote.context = ExecutionContext::remote;
  remote.remote_url_pattern = "https://app.example/**";
  remote.window_patterns = {"main"};
  p.allowed["plugin:remote|op"] = {remote};

  // No window pattern here: "webview_pattern" admits window "any" with webview "panel-1" and
  // refuses window "panel-1" with webview "main", so the pattern is matched against the webview
  // label.
  CommandGrant by_webview;
  by_webview.webview_patterns = {"panel-*"};
  p.allowed["plugin:panel|op"] = {by_webview};

  // Allowed in every window but denied in "kiosk": the deny entry overrides the allow, and "main"
  // stays admitted.
  p.allowed["plugin:kiosk|op"] = {local_grant({"*"})};
  p.denied["plugin:kiosk|op"] = {local_grant({"kiosk"})};
  // Denied for every window, but only for remote pages.
  CommandGrant deny_remote;
  deny_remote.context = ExecutionContext::remote;
  deny_remote.remote_url_pattern = "**";
  deny_remote.window_patterns = {"**"};
  p.allowed["plugin:store|get"] = {local_grant({"main"})};
  p.denied["plugin:store|get"] = {deny_remote};
  // A denial naming no window holds in every window.
  p.allowed["plugin:process|exit"] = {local_grant({"main"})};
  p.denied["plugin:process|exit"] = {local_grant({})};

  // Only scopes 1 and 2 exist, which is why "plugin:fs|open" with scope 9 is admitted yet reports
  // zero grant scopes.
  p.command_scopes[1].allow = {Json{{"url", "http://**"}}, Json{{"url", "https://**"}}};
  p.command_scopes[2].allow = {Json{{"path", "$HOME/**"}}};
  // Only "fs" has a plugin scope; rows for other plugins expect a null plugin_scope.
  p.plugin_scopes["fs"] = Scope{};
  return p;
}

const PageOrigin kLocal{ExecutionContext::local, "vessel://localhost/index.html"};
PageOrigin remote(std::string url) { return PageOrigin{ExecutionContext::remote, std::move(url)}; }

// grant_scopes and plugin_scope default to 0 and false so refused rows can leave them out.
struct AdmissionCase {
  const char* name;
  std::string key, window, webview;
  PageOrigin origin;
  bool admitted;
  std::size_t grant_scopes = 0;
  bool plugin_scope = false;
};

class AdmissionTable : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTable, FollowsTheGrants) {
  // Built once and kept, so the address compared below is the same object that admit was given in
  // every row.
  static const BridgePermissions permissions = fixture_permissions();
  const auto& c = GetParam();
  auto result = admit(permissions, c.key, c.window, c.webview, c.origin);
  ASSERT_EQ(result.ok(), c.admitted) << (result.ok() ? "admitted" : result.error().message);
  if (!c.admitted) {
    // One message for every cause of refusal: missing key, unmatched window, wrong origin or a
    // deny.
    EXPECT_EQ(result.error().message, "Command " + c.key + " not allowed by ACL");
    return;
  }
  EXPECT_EQ(result->grant_scopes.size(), c.grant_scopes);
  EXPECT_EQ(result->plugin_scope != nullptr, c.plugin_scope);
  if (c.plugin_scope) {
    // Compares addresses: the admission points into the permissions' own map entry rather than
    // holding a copy of it.
    EXPECT_EQ(result->plugin_scope, &permissions.plugin_scopes.at("fs"));
  }
}

// The last argument names each instantiated test after the row's name field.
INSTANTIATE_TEST_SUITE_P(
    Table, AdmissionTable,
    ::testing::Values(
        AdmissionCase{"local_main", "plugin:window|title", "main", "main", kLocal, true},
        AdmissionCase{"local_other_window", "plugin:window|title", "other", "other", kLocal, false},
        AdmissionCase{"label_is_no_prefix", "plugin:window|title", "main2", "main2", kLocal, false},
        AdmissionCase{"remote_page_in_main", "plugin:window|title", "main", "main", remote("http://127.0.0.1:8080/"),
                      false},
        AdmissionCase{"missing_key", "plugin:window|set_title", "main", "main", kLocal, false},
        AdmissionCase{"key_without_prefix", "window|title", "main", "main", kLocal, false},
        AdmissionCase{"opener_scope", "plugin:opener|open_url", "main", "main", kLocal, true, 1},
        AdmissionCase{"fs_scope_and_plugin_scope", "plugin:fs|write_file", "main", "main", kLocal, true, 1, true},
        AdmissionCase{"fs_plugin_scope_only", "plugin:fs|read_file", "main", "main", kLocal, true, 0, true},
        AdmissionCase{"same_scope_once", "plugin:fs|write", "main", "main", kLocal, true, 1, true},
        AdmissionCase{"unknown_scope_number", "plugin:fs|open", "main", "main", kLocal, true, 0, true},
        AdmissionCase{"remote_grant_matching_url", "plugin:remote|op", "main", "main",
                      remote("https://app.example/inbox"), true},
        AdmissionCase{"remote_grant_other_url", "plugin:remote|op", "main", "main", remote("https://evil.example/"),
                      false},
        AdmissionCase{"remote_grant_local_page", "plugin:remote|op", "main", "main", kLocal, false},
        AdmissionCase{"webview_pattern", "plugin:panel|op", "any", "panel-1", kLocal, true},
        AdmissionCase{"webview_pattern_no_match", "plugin:panel|op", "panel-1", "main", kLocal, false},
        AdmissionCase{"denied_window", "plugin:kiosk|op", "kiosk", "kiosk", kLocal, false},
        AdmissionCase{"not_denied_window", "plugin:kiosk|op", "main", "main", kLocal, true},
        AdmissionCase{"denied_remote_only_local_ok", "plugin:store|get", "main", "main", kLocal, true},
        AdmissionCase{"denied_remote", "plugin:store|get", "main", "main", remote("https://app.example/"), false},
        AdmissionCase{"denied_in_every_window", "plugin:process|exit", "main", "main", kLocal, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct GlobCase {
  const char* pattern;
  const char* text;
  bool matches;
};

class Wildcard : public ::testing::TestWithParam<GlobCase> {};

TEST_P(Wildcard, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(wildcard_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Wildcard,
    ::testing::Values(GlobCase{"main", "main", true}, GlobCase{"main", "main2", false}, GlobCase{"main", "mai", false},
                      GlobCase{"", "", true}, GlobCase{"", "a", false}, GlobCase{"*", "", true},
                      GlobCase{"*", "abc", true}, GlobCase{"*", "a/b", false}, GlobCase{"**", "a/b/c", true},
                      GlobCase{"a?c", "abc", true}, GlobCase{"a?c", "ac", false}, GlobCase{"*.txt", "dir/a.txt", false},
                      GlobCase{"**.txt", "dir/a.txt", true}, GlobCase{"a*b*c", "aXbYc", true},
                      GlobCase{"a*b*c", "aXbY", false}, GlobCase{"/home/**", "/home", false},
                      GlobCase{"/home/**", "/home/", true}, GlobCase{"/home/**", "/home/u/.ssh/id", true},
                      GlobCase{"/home/*", "/home/u/x", false}, GlobCase{"http://**", "http://", true},
                      GlobCase{"http://**", "HTTP://x", false}, GlobCase{"***", "a/b", true},
                      GlobCase{"a**b", "a/x/b", true}, GlobCase{"a**b", "a/x/c", false}));

}  // namespace
