// The updater's settings check while the application is built.
#include <gtest/gtest.h>

#include "platform/plugins/updater.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;

// The settings error, prefixed with the plugin's place in the configuration, as the application
// reports it.
const char* const kWrapped =
    "error deserializing 'plugins.updater' within your configuration: "
    "The configured updater endpoint must use a secure protocol like `https`.";

// One insecure entry among good ones fails the whole build. The app never starts and build_error
// collects the message once the run thread ends.
TEST(UpdaterTest, AnInsecureEndpointFailsTheBuildWithTheWrappedMessage) {
  UserFolders xdg;
  AppOptions options;
  options.plugin_settings["updater"] = {{"endpoints", {"https://a.example/ok", "http://update.example/latest"}},
                                        {"pubkey", "key"}};
  TestApp app(plugins(make_updater_plugin()), options);
  ASSERT_FALSE(app.started());
  EXPECT_EQ(app.build_error(), kWrapped);
}

// The endpoint is stored verbatim, placeholders included, and the insecure flag reads as false
// when it is not given.
TEST(UpdaterTest, ASecureConfigurationIsKeptInTheState) {
  UserFolders xdg;
  AppOptions options;
  const std::string endpoint =
      "https://update.example/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";
  options.plugin_settings["updater"] = {{"endpoints", {endpoint}}, {"pubkey", "dW50cnVzdGVk"}};
  TestApp app(plugins(make_updater_plugin()), options);
  ASSERT_TRUE(app.started());
  auto* state = app.app().try_state<UpdaterState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->settings.endpoints, std::vector<std::string>{endpoint});
  EXPECT_EQ(state->settings.pubkey, "dW50cnVzdGVk");
  EXPECT_FALSE(state->settings.dangerous_insecure_transport_protocol);
  app.stop();
}

// parse_updater_settings alone, without an app. A missing pubkey or a missing endpoint list is
// accepted at this stage, and the camelCase key dangerousInsecureTransportProtocol switches the
// scheme check off.
TEST(UpdaterTest, SettingsCheck) {
  struct Case {
    const char* name;
    Json settings;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"https", {{"endpoints", {"https://u.example/x"}}, {"pubkey", "k"}}, ""},
      {"scheme in capitals", {{"endpoints", {"HTTPS://u.example/x"}}}, ""},
      {"no endpoints", {{"pubkey", "k"}}, ""},
      {"http", {{"endpoints", {"http://u.example/x"}}}, std::string(kInsecureEndpointMessage)},
      {"ftp", {{"endpoints", {"ftp://u.example/x"}}}, std::string(kInsecureEndpointMessage)},
      {"http allowed by the insecure option",
       {{"endpoints", {"http://u.example/x"}}, {"dangerousInsecureTransportProtocol", true}}, ""},
      {"insecure option off", {{"endpoints", {"http://u.example/x"}}, {"dangerousInsecureTransportProtocol", false}},
       std::string(kInsecureEndpointMessage)},
      {"not a URL", {{"endpoints", {"update.example/latest"}}}, "invalid endpoint URL `update.example/latest`"},
      {"no host", {{"endpoints", {"https:///latest"}}}, "invalid endpoint URL `https:///latest`"},
      {"endpoints not a list", {{"endpoints", "https://u.example"}}, "`endpoints` must be an array of URLs"},
      {"settings not an object", Json::array(), "invalid type: expected an object of updater settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_updater_settings(c.settings);
    // An empty string stands for acceptance, so it compares with a case's empty error.
    EXPECT_EQ(parsed.ok() ? "" : parsed.error().message, c.error);
  }
}

}  // namespace
