/*
 * Builds the context and plugin list that PluginsApp runs with. The allow-list grants each plugin
 * command to local pages in window "main". Scope numbers tie opener's open_url to http(s) address
 * patterns and the fs write commands to patterns under the user folders.
 */
#include "support/platform/plugins/plugins_app.hpp"

#include <map>
#include <optional>
#include <stdexcept>

#include "platform/plugins/autostart.hpp"
#include "platform/plugins/clipboard_manager.hpp"
#include "platform/plugins/dialog.hpp"
#include "platform/plugins/fs.hpp"
#include "platform/plugins/notification.hpp"
#include "platform/plugins/opener.hpp"

namespace vessel_test {
using namespace platform;

namespace {

// Keys into command_scopes; a grant with no number has no command scope.
constexpr std::uint64_t kOpenUrlScope = 1, kSaveLocationScope = 2;

// The grants of the program's allow-list for these plugins, to the app's pages in main.
BridgePermissions permissions() {
  BridgePermissions p;
  const std::map<std::string, std::optional<std::uint64_t>> commands = {
      {"plugin:autostart|enable", {}},         {"plugin:autostart|disable", {}},
      {"plugin:autostart|is_enabled", {}},     {"plugin:clipboard-manager|write_text", {}},
      {"plugin:dialog|save", {}},              {"plugin:dialog|open", {}},
      {"plugin:dialog|message", {}},           {"plugin:dialog|confirm", {}},
      {"plugin:fs|exists", {}},                {"plugin:fs|mkdir", {}},
      {"plugin:fs|read_dir", {}},              {"plugin:fs|read_file", {}},
      {"plugin:fs|read_text_file", {}},        {"plugin:fs|read_text_file_lines", {}},
      {"plugin:fs|read_text_file_lines_next", {}},
      {"plugin:fs|scope-app-index", {}},       {"plugin:fs|open", kSaveLocationScope},
      {"plugin:fs|write", kSaveLocationScope}, {"plugin:fs|write_file", kSaveLocationScope},
      {"plugin:notification|notify", {}},      {"plugin:notification|is_permission_granted", {}},
      {"plugin:notification|request_permission", {}},
      {"plugin:notification|get_active", {}}, {"plugin:opener|open_url", kOpenUrlScope}};
  // Each command gets one grant, with its scope number when the table gives one.
  for (const auto& [command, scope] : commands) {
    CommandGrant grant;
    grant.context = ExecutionContext::local;
    grant.window_patterns = {"main"};
    grant.scope_number = scope;
    p.allowed[command].push_back(grant);
  }
  // A url passes only when it matches one of these two patterns.
  p.command_scopes[kOpenUrlScope].allow = {Json{{"url", "http://**"}}, Json{{"url", "https://**"}}};
  for (const char* folder : {"$HOME", "$DOWNLOAD", "$DESKTOP", "$DOCUMENT", "$TEMP"})
    p.command_scopes[kSaveLocationScope].allow.push_back(Json{{"path", std::string(folder) + "/**"}});
  // An empty plugin-wide scope for fs.
  p.plugin_scopes["fs"] = Scope{};
  return p;
}

}  // namespace

Context desktop_context() {
  Context c;
  c.configuration.product_name = "probe";
  c.configuration.version = "1.0.0";
  c.configuration.identifier = "org.example.probe";
  c.package_info.name = "probe";
  c.permissions = permissions();
  return c;
}

void desktop_plugins(Builder& builder) {
  builder.plugin(make_autostart_plugin())
      .plugin(make_opener_plugin())
      .plugin(make_dialog_plugin())
      .plugin(make_fs_plugin())
      .plugin(make_clipboard_manager_plugin())
      .plugin(make_notification_plugin());
}

// The base constructor returns with started() false after a failed build, so that failure is
// turned into an exception here.
PluginsApp::PluginsApp() : TestApp(desktop_plugins, {}, desktop_context()) {
  if (!started()) throw std::runtime_error("the application was not built: " + build_error());
}

}  // namespace vessel_test
