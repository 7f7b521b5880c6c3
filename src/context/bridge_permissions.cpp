/*
 * Builds the page-call allow-list from the JSON text in kBridgePermissionsJson: allowed and denied
 * grant lists per key, scopes per command number and per plugin. A missing field, wrong type or
 * bad number throws from the JSON library's at() or get(), or from stoull, and the catch turns it
 * into a fatal error, so a return means every part parsed.
 */
#include <string>

#include "context/app_context.hpp"
#include "context/build_settings.hpp"
#include "platform/fatal.hpp"

namespace veltar::context {
namespace {

platform::Scope parse_scope(const platform::Json& j) {
  platform::Scope s;
  // Both "allow" and "deny" must exist; a missing one throws and ends in fatal.
  for (const auto& v : j.at("allow")) s.allow.push_back(v);
  for (const auto& v : j.at("deny")) s.deny.push_back(v);
  return s;
}

std::map<std::string, std::vector<platform::CommandGrant>> parse_grants(const platform::Json& j) {
  std::map<std::string, std::vector<platform::CommandGrant>> out;
  for (const auto& [key, grants] : j.items()) {
    auto& list = out[key];
    for (const auto& g : grants) {
      platform::CommandGrant grant;
      // Any value other than "local", even a non-string, makes the grant remote.
      grant.context = g.at("context") == "local" ? platform::ExecutionContext::local
                                                 : platform::ExecutionContext::remote;
      // "url" and "scope" are optional, while "windows" and "webviews" are required.
      if (g.contains("url")) grant.remote_url_pattern = g.at("url").get<std::string>();
      for (const auto& w : g.at("windows")) grant.window_patterns.push_back(w.get<std::string>());
      for (const auto& w : g.at("webviews")) grant.webview_patterns.push_back(w.get<std::string>());
      if (g.contains("scope")) grant.scope_number = g.at("scope").get<std::uint64_t>();
      list.push_back(std::move(grant));
    }
  }
  return out;
}

}  // namespace

platform::BridgePermissions build_bridge_permissions() {
  // The data is fixed at build time; a parse failure is a broken build, hence fatal.
  platform::Json doc = platform::Json::parse(kBridgePermissionsJson, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) platform::fatal("bridge permission data does not parse");
  platform::BridgePermissions p;
  try {
    p.allowed = parse_grants(doc.at("allowed"));
    p.denied = parse_grants(doc.at("denied"));
    for (const auto& [num, scope] : doc.at("command_scopes").items())
      p.command_scopes.emplace(std::stoull(num), parse_scope(scope));
    for (const auto& [key, scope] : doc.at("plugin_scopes").items())
      p.plugin_scopes.emplace(key, parse_scope(scope));
  } catch (const std::exception& e) {
    platform::fatal(std::string("bridge permission data is malformed: ") + e.what());
  }
  return p;
}

}  // namespace veltar::context
