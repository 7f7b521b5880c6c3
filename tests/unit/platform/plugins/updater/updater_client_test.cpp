// The updater's two requests against the stand-in service over HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/plugins/updater.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace platform;
using namespace update_test;

// The updater fills the three placeholders; the first test shows them becoming platform=linux,
// arch=x86_64 and a percent-encoded version.
constexpr const char* kTemplate = "/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";

class UpdaterClient : public ::testing::Test {
 protected:
  // The service is shared by every test, so its release, faults and request log are cleared before
  // each one.
  void SetUp() override { Service::get().reset(); }

  // Builds an updater with the trusted key, so signatures from trusted_keys() pass, and a single
  // endpoint at the service. value() throws if the version, URL or build is refused; EXPECT_TRUE
  // reports a refused endpoint list.
  static Updater updater(const std::string& version = "1.0.3", UpdaterTimeouts timeouts = {}) {
    UpdaterSettings settings;
    settings.pubkey = trusted_keys().pubkey();
    UpdaterBuilder builder(settings, SemVer::parse(version).value());
    EXPECT_TRUE(builder.endpoints({Url::parse(Service::get().url() + kTemplate).value()}));
    builder.timeouts(timeouts);
    return builder.build().value();
  }
};

TEST_F(UpdaterClient, RequestCarriesThePlatformAndTheEncodedVersion) {
  auto checked = updater("1.0.3+b7").check();
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_FALSE(*checked);  // 204
  auto log = Service::get().log("/api/desktop/latest");
  ASSERT_EQ(log.size(), 1u);
  // The raw query carries '+' as %2B, while the service's decoded query shows the version as
  // given.
  EXPECT_EQ(log[0]["raw_query"], "platform=linux&arch=x86_64&version=1.0.3%2Bb7");
  EXPECT_EQ(log[0]["query"]["version"], "1.0.3+b7");
  EXPECT_EQ(log[0]["headers"]["Accept"], "application/json");
  EXPECT_EQ(log[0]["headers"]["User-Agent"], "vessel-updater/1");
  EXPECT_FALSE(log[0]["headers"].contains("Authorization"));
}

TEST_F(UpdaterClient, AnswersThatEndTheCheck) {
  struct Case {
    const char* what;
    Json release;
    std::string outcome;  // "none", "error" or the version found
  };
  const Json entry = {{"url", "{base}/releases/x.run"}, {"signature", "c2ln"}};
  // Only the status and a readable body decide the outcome. A leading 'v' is dropped from the
  // version, a 201 is read like a 200, and a 404 fails even with a well-formed release.
  const std::vector<Case> cases = {
      {"204", {{"status", 204}}, "none"},
      {"newer", {{"answer", {{"version", "v1.0.4"}, {"platforms", {{"linux-x86_64-run", entry}}}}}}, "1.0.4"},
      {"same version", {{"answer", {{"version", "1.0.3"}, {"platforms", {{"linux-x86_64", entry}}}}}}, "none"},
      {"201 counts as an answer", {{"status", 201}, {"answer", {{"version", "1.0.4"}, {"url", "{base}/r"}, {"signature", "s"}}}}, "1.0.4"},
      {"500", {{"status", 500}}, "error"},
      {"404 with a valid body", {{"status", 404}, {"answer", {{"version", "1.0.4"}, {"url", "{base}/r"}, {"signature", "s"}}}}, "error"},
      {"not JSON", {{"raw", "<html>busy</html>"}}, "error"},
      {"empty 200", {{"raw", ""}}, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Service::get().set_release(c.release);
    auto checked = updater().check();
    // Maps the nested result to one word: a failed check is "error", an empty answer "none",
    // otherwise the version found.
    std::string outcome = !checked ? "error" : !*checked ? "none" : (*checked)->version;
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST_F(UpdaterClient, DownloadIsVerified) {
  const Bytes installer = bytes_of("#!/bin/sh\nexit 0\n");
  // The answer from release_for is signed with the trusted key, so the download must come back
  // byte for byte.
  Service::get().set_release({{"answer", release_for("1.0.4", "good.run", installer)}});
  auto up = updater();
  auto found = up.check();
  ASSERT_TRUE(found && *found);
  auto bytes = up.download(**found);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, installer);
  auto log = Service::get().log("/releases/good.run");
  ASSERT_EQ(log.size(), 1u);
  // The download asks for application/octet-stream, while the check asks for application/json.
  EXPECT_EQ(log[0]["headers"]["Accept"], "application/octet-stream");

  // Each copy of the found update changes one field: a signature from another key, a URL that
  // answers 404, and a file URL with no host. All three must fail.
  FoundUpdate forged = **found;
  forged.signature = other_keys().sign(installer);
  EXPECT_FALSE(up.download(forged));
  FoundUpdate missing = **found;
  missing.download_url = Service::get().url() + "/releases/none.run";
  EXPECT_FALSE(up.download(missing));  // 404
  FoundUpdate hostless = **found;
  hostless.download_url = "file:///etc/passwd";
  EXPECT_FALSE(up.download(hostless));
}

TEST_F(UpdaterClient, BodyThatBreaksOffFailsTheDownload) {
  // 200000 bytes with the service cutting the body after 1000: a partial body must not pass as the
  // installer.
  const Bytes installer(200000, 'x');
  Service::get().set_release({{"answer", release_for("1.0.4", "cut.run", installer)}});
  Service::get().fault({{"path", "/releases/cut.run"}, {"cut_after", 1000}});
  auto up = updater();
  auto found = up.check();
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE(up.download(**found));
}

// A server that accepts the request and then says nothing must not hold the check for ever.
TEST_F(UpdaterClient, StalledServerIsGivenUpOn) {
  // The answer is held for 8 s, but with low_speed_time at 1 s the check gives up first and
  // reports a message containing "failed".
  Service::get().fault({{"path", "/api/desktop/latest"}, {"delay", 8}});
  UpdaterTimeouts quick;
  quick.low_speed_time = std::chrono::seconds(1);
  auto checked = updater("1.0.3", quick).check();
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("failed"), std::string::npos) << checked.error().message;
}

// The installer's deadline is its floor plus its announced length at the given rate: a
// download of about 3 s is taken when that gives 31 s and refused when it gives 1.06 s.
TEST_F(UpdaterClient, InstallerDeadlineFollowsItsLength) {
  // The 17 characters of the script line up to exactly 60000 bytes, served at 20000 bytes per
  // second, so about 3 s. At 2000 B/s the deadline is 1 s + 60000/2000 = 31 s; at 1000000 B/s it
  // is 1 s + 0.06 s = 1060 ms.
  const Bytes installer = bytes_of("#!/bin/sh\nexit 0\n" + std::string(60000 - 17, '#'));
  Service::get().set_release({{"answer", release_for("1.0.4", "slow.run", installer)}});
  Service::get().fault({{"path", "/releases/slow.run"}, {"rate", 20000}});
  // Each rate gets a fresh updater with its own timeouts, so the two checks share only the
  // service.
  for (std::uint64_t bytes_per_second : {2000u, 1000000u}) {
    SCOPED_TRACE(bytes_per_second);
    UpdaterTimeouts timeouts;
    timeouts.installer_floor = std::chrono::seconds(1);
    timeouts.installer_bytes_per_second = bytes_per_second;
    const auto deadline = installer_deadline(timeouts, installer.size());
    auto up = updater("1.0.3", timeouts);
    auto found = up.check();
    ASSERT_TRUE(found && *found);
    auto bytes = up.download(**found);
    if (bytes_per_second == 2000) {
      EXPECT_EQ(deadline, std::chrono::seconds(31));
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(*bytes, installer);
    } else {
      EXPECT_EQ(deadline, std::chrono::milliseconds(1060));
      ASSERT_FALSE(bytes);
      EXPECT_NE(bytes.error().message.find("did not arrive within 1060 ms"), std::string::npos)
          << bytes.error().message;
    }
  }
}

TEST(UpdaterDeadlines, ShippedValuesAndTheInstallersGrowth) {
  const UpdaterTimeouts shipped;
  // Shipped deadlines: a 64 KiB installer adds 1 s, and 512 MiB adds 536870912 / 65536 = 8192 s.
  EXPECT_EQ(shipped.answer, std::chrono::seconds(60));
  EXPECT_EQ(shipped.installer_floor, std::chrono::seconds(60));
  EXPECT_EQ(shipped.installer_bytes_per_second, 64u * 1024);
  EXPECT_EQ(shipped.low_speed_time, std::chrono::seconds(60));
  EXPECT_EQ(installer_deadline(shipped, 0), std::chrono::seconds(60));
  EXPECT_EQ(installer_deadline(shipped, 64 * 1024), std::chrono::seconds(61));
  EXPECT_EQ(installer_deadline(shipped, 512u << 20), std::chrono::seconds(60 + 8192));
  // At one byte per second the largest length saturates at milliseconds::max instead of wrapping.
  UpdaterTimeouts slowest = shipped;  // no overflow: the longest deadline there is
  slowest.installer_bytes_per_second = 1;
  EXPECT_EQ(installer_deadline(slowest, ~std::uint64_t{0}), std::chrono::milliseconds::max());
}

TEST_F(UpdaterClient, ServerCertificateMustBeTrusted) {
  // The service's CA bundle path is kept so it can be put back after the check runs against the
  // system bundle.
  const std::string ca = Service::get().ca();
  ::setenv("CURL_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt", 1);
  auto checked = updater().check();
  ::setenv("CURL_CA_BUNDLE", ca.c_str(), 1);
  // The handshake is refused, so the request never reaches the service and nothing is logged.
  EXPECT_FALSE(checked);
  EXPECT_EQ(Service::get().log("/api/desktop/latest").size(), 0u);
}

// A plain http endpoint is refused with the shared message and leaves the builder as it was. The
// scheme check ignores case, so HTTPS passes.
TEST(UpdaterBuilderTest, EndpointsAndBuild) {
  UpdaterSettings settings;
  settings.pubkey = "k";
  UpdaterBuilder builder(settings, SemVer{});
  EXPECT_FALSE(builder.build());  // no endpoint configured or given
  auto http = builder.endpoints({Url::parse("http://h.example/x").value()});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().message, kInsecureEndpointMessage);
  EXPECT_FALSE(builder.build());  // a refused list changes nothing
  EXPECT_TRUE(builder.endpoints({Url::parse("HTTPS://h.example/x").value()}));
  EXPECT_TRUE(builder.build());

  // The insecure flag admits http. An empty pubkey does not stop endpoints from being accepted,
  // but it does stop build.
  settings.dangerous_insecure_transport_protocol = true;
  UpdaterBuilder insecure(settings, SemVer{});
  EXPECT_TRUE(insecure.endpoints({Url::parse("http://h.example/x").value()}));
  settings.pubkey.clear();
  UpdaterBuilder keyless(settings, SemVer{});
  EXPECT_TRUE(keyless.endpoints({Url::parse("https://h.example/x").value()}));
  EXPECT_FALSE(keyless.build());
}

// "!" marks text that fails to parse. Userinfo and port are dropped from host, IPv6 brackets stay,
// and a URL with a scheme but no authority parses with an empty host.
TEST(UrlParse, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {  // text, host ("!" when refused)
      {"https://h.example/x?a=1", "h.example"},
      {"https://user@h.example:8443/x", "h.example"},
      {"https://[::1]:8443/", "[::1]"},
      {"https://h.example", "h.example"},
      {"mailto:a@b", ""},
      {"localhost:8080/api", ""},  // "localhost" is taken as the scheme, not https
      {"h.example/api", "!"},
      {"https:///x", "!"},
      {"https://h.example:80a/", "!"},
      {"https://h .example/", "!"},
      {"//h.example/x", "!"},
      {"", "!"},
  };
  for (const auto& [text, host] : cases) {
    auto url = Url::parse(text);
    EXPECT_EQ(url ? url->host : "!", host) << text;
  }
}

}  // namespace
