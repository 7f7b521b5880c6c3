/*
 * Registers the updater plugin and turns its JSON settings into UpdaterSettings. At init the
 * plugin parses the settings and stores them as managed UpdaterState on the app, so no state
 * exists unless parsing succeeds; a failure is reported with the configuration key prefixed.
 * parse_updater_settings treats null as all defaults, keeps the raw object, and checks each
 * endpoint with Url::parse, refusing any scheme other than https unless the insecure-transport
 * flag is true.
 */
#include "platform/plugins/updater.hpp"

#include "platform/app.hpp"

namespace platform {
namespace {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> init(AppHandle& app, const Json& settings) override {
    auto parsed = parse_updater_settings(settings);
    if (!parsed)
      return Error("error deserializing 'plugins.updater' within your configuration: " + parsed.error().message);
    UpdaterState state;
    state.settings = std::move(*parsed);
    app.manage<UpdaterState>(std::move(state));
    return {};
  }
};

}  // namespace

std::uint64_t max_installer_setting() { return VELTAR_UPDATE_MAX_INSTALLER; }

Result<UpdaterSettings> parse_updater_settings(const Json& settings) {
  UpdaterSettings out;
  // A null settings value gives default settings with no raw copy, so a missing section is not an
  // error.
  if (settings.is_null()) return out;
  if (!settings.is_object()) return Error("invalid type: expected an object of updater settings");
  out.raw = settings;

  // Read before the endpoints so the scheme check below sees the flag whatever order the keys have
  // in the JSON.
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
      auto url = Url::parse(text);
      if (!url) return Error("invalid endpoint URL `" + text + "`");
      if (url->scheme != "https" && !out.dangerous_insecure_transport_protocol)
        return Error(std::string(kInsecureEndpointMessage));
      // The original text is stored, not the parsed form.
      out.endpoints.push_back(text);
    }
  }
  return out;
}

std::unique_ptr<Plugin> make_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace platform
