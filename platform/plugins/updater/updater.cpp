#include "platform/plugins/updater.hpp"

#include <algorithm>
#include <cctype>

#include "platform/app.hpp"

namespace platform {
namespace {

struct ParsedUrl {
  std::string scheme;  // lower case
};

// Enough of URL parsing to tell an absolute URL and its scheme: scheme ":" and, for the
// network schemes, "//" and a host.
Result<ParsedUrl> parse_url(std::string_view text) {
  auto bad = [&] { return Error("invalid endpoint URL `" + std::string(text) + "`"); };
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
    return bad();
  ParsedUrl url;
  for (char c : text.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return bad();
    url.scheme += static_cast<char>(std::tolower(u));
  }
  for (char c : text)
    if (static_cast<unsigned char>(c) <= ' ') return bad();
  static const char* const kNetwork[] = {"http", "https", "ws", "wss", "ftp"};
  if (std::find(std::begin(kNetwork), std::end(kNetwork), url.scheme) != std::end(kNetwork)) {
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//") return bad();
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.empty() || host.front() == ':') return bad();
  }
  return url;
}

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> init(AppHandle& app, const Json& settings) override {
    auto parsed = parse_updater_settings(settings);
    if (!parsed)
      return Error("error deserializing 'plugins.updater' within your configuration: " + parsed.error().message);
    app.manage<UpdaterState>(UpdaterState{std::move(*parsed)});
    return {};
  }
};

}  // namespace

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
  UpdaterSettings out;
  if (settings.is_null()) return out;
  if (!settings.is_object()) return Error("invalid type: expected an object of updater settings");
  out.raw = settings;

  if (auto insecure = settings.find("dangerousInsecureTransportProtocol"); insecure != settings.end()) {
    if (!insecure->is_boolean()) return Error("`dangerousInsecureTransportProtocol` must be a boolean");
    out.dangerous_insecure_transport_protocol = insecure->get<bool>();
  }
  if (auto pubkey = settings.find("pubkey"); pubkey != settings.end()) {
    if (!pubkey->is_string()) return Error("`pubkey` must be a string");
    out.pubkey = pubkey->get<std::string>();
  }
  if (auto endpoints = settings.find("endpoints"); endpoints != settings.end()) {
    if (!endpoints->is_array()) return Error("`endpoints` must be an array of URLs");
    for (const Json& e : *endpoints) {
      if (!e.is_string()) return Error("`endpoints` must be an array of URLs");
      const auto& text = e.get_ref<const std::string&>();
      auto url = parse_url(text);
      if (!url) return url.error();
      if (url->scheme != "https" && !out.dangerous_insecure_transport_protocol)
        return Error(std::string(kInsecureEndpointMessage));
      out.endpoints.push_back(text);
    }
  }
  return out;
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace platform
