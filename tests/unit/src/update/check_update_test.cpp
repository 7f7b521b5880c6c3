// check_update from the stored service address to `update:ready` / `update:none`, against the
// stand-in service over HTTPS.
#include <gtest/gtest.h>

#include "update/check.hpp"
#include "update/pending.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace update_test;
using platform::Json;
using veltar::update::check_update;
using veltar::update::PendingUpdate;

const char* const kNone = "update:none";
const char* const kReady = "update:ready";

class CheckUpdate : public ::testing::Test {
 protected:
  // Service::get() is one service shared by the whole test binary, so each test starts from a
  // reset one; without it, request counts such as endpoint_requests() would include requests from
  // earlier tests.
  void SetUp() override { Service::get().reset(); }

  // Keeps only the event names, so a test can compare the order and count of events without their
  // payloads.
  static std::vector<std::string> names(const std::vector<UpdateApp::Sent>& sent) {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.name);
    return out;
  }
  // Counts only requests logged under the default path; a check against an address with a path
  // such as /tenant is logged under that longer path instead.
  static std::size_t endpoint_requests() { return Service::get().log("/api/desktop/latest").size(); }
};

// Addresses that end the check before any request.
TEST_F(CheckUpdate, AddressesThatMakeNoRequest) {
  struct Case {
    const char* what;
    std::optional<Json> stored;  // nothing: the key is absent
  };
  // Each address fails before any request: it is not a string, it is empty or only slashes, it
  // uses plain http, or it has no scheme. substr(5) drops the five letters of "https" from the
  // service's address, so the same host and port are named over http, and still no request reaches
  // the service.
  const std::vector<Case> cases = {
      {"absent", std::nullopt},
      {"empty", Json("")},
      {"only slashes", Json("///")},
      {"a number", Json(42)},
      {"a boolean", Json(true)},
      {"an object", Json{{"url", Service::get().url()}}},
      {"null", Json(nullptr)},
      {"http", Json("http://127.0.0.1:9")},
      {"http to the service", Json("http" + Service::get().url().substr(5))},
      {"no scheme", Json("127.0.0.1")},
      {"host and port, no scheme", Json("localhost:8443")},
  };
  for (const auto& c : cases) {
    // Every case runs both ways, because only a forced check reports update:none; a periodic one
    // must send nothing.
    for (bool force : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ", periodic"));
      UpdateApp app;
      // The "absent" case leaves the key unset, which differs from the "null" case that stores a
      // JSON null.
      if (c.stored) app.set_server_addr(*c.stored);
      check_update(app.app(), force);
      EXPECT_EQ(names(app.sent()), force ? std::vector<std::string>{kNone} : std::vector<std::string>{});
      EXPECT_EQ(endpoint_requests(), 0u);
    }
  }
}

TEST_F(CheckUpdate, TrailingSlashesAreRemovedAndAPathStays) {
  UpdateApp app;
  // The same app is reused, so the log gathers one request per suffix; all three suffixes must
  // reach the same path, which gives the count of 3.
  for (const char* suffix : {"", "/", "///"}) {
    app.set_server_addr_to_service(suffix);
    check_update(app.app(), true);
  }
  auto log = Service::get().log("/api/desktop/latest");
  EXPECT_EQ(log.size(), 3u);
  // The default UpdateApp runs version 1.0.3, as the query shows.
  for (const auto& entry : log) EXPECT_EQ(entry["raw_query"], "platform=linux&arch=x86_64&version=1.0.3");

  // The trailing slashes go, but the path stays in front of the endpoint, so the request lands
  // under /tenant/api/desktop/latest.
  app.set_server_addr_to_service("/tenant//");
  check_update(app.app(), true);
  EXPECT_EQ(Service::get().log("/tenant/api/desktop/latest").size(), 1u);
}

TEST_F(CheckUpdate, VersionWithBuildMetadataIsSentEncoded) {
  UpdateApp app("1.0.3+b.7");
  app.set_server_addr_to_service();
  check_update(app.app(), false);
  auto log = Service::get().log("/api/desktop/latest");
  ASSERT_EQ(log.size(), 1u);
  // The "+" must go out as %2B; a server that decodes the query would otherwise read it as a space
  // and see "1.0.3 b.7".
  EXPECT_EQ(log[0]["raw_query"], "platform=linux&arch=x86_64&version=1.0.3%2Bb.7");
  // The decoded query must give back the exact version string, build metadata included.
  EXPECT_EQ(log[0]["query"], (Json{{"platform", "linux"}, {"arch", "x86_64"}, {"version", "1.0.3+b.7"}}));
}

// Answers that find nothing: update:none when forced, silence when periodic.
TEST_F(CheckUpdate, AnswersWithNothingToOffer) {
  const Bytes installer = bytes_of("#!/bin/sh\nexit 0\n");
  Json same = release_for("1.0.3", "same.run", installer);
  Json rc = release_for("1.0.3-rc1", "rc.run", installer);
  Json other_platform = release_for("1.0.4", "other.run", installer);
  // The platforms map keeps the Linux entry's value but files it under Windows keys only, so the
  // release is newer yet offers nothing for linux-x86_64-run.
  other_platform["platforms"] = {{"windows-x86_64-nsis", other_platform["platforms"]["linux-x86_64-run"]},
                                 {"windows-x86_64", other_platform["platforms"]["linux-x86_64-run"]}};
  struct Case {
    const char* what;
    Json release;
  };
  // A 204, an equal version, a pre-release of 1.0.3 (which ranks below 1.0.3 itself), a server
  // error and a body that is not JSON must all be treated as finding nothing.
  const std::vector<Case> cases = {
      {"204", {{"status", 204}}},
      {"same version", {{"answer", same}}},
      {"pre-release of the running version", {{"answer", rc}}},
      {"only other platforms", {{"answer", other_platform}}},
      {"server error", {{"status", 503}}},
      {"not JSON", {{"raw", "oops"}}},
  };
  for (const auto& c : cases) {
    for (bool force : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ", periodic"));
      Service::get().set_release(c.release);
      UpdateApp app;
      app.set_server_addr_to_service();
      check_update(app.app(), force);
      EXPECT_EQ(names(app.sent()), force ? std::vector<std::string>{kNone} : std::vector<std::string>{});
      // take() gives back nothing here, so none of these answers stored a pending update.
      EXPECT_FALSE(app.app().state<PendingUpdate>().take());
    }
  }
}

TEST_F(CheckUpdate, FoundUpdatePayloads) {
  const Bytes installer = bytes_of("#!/bin/sh\nexit 0\n");
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string payload;
  };
  // The payload's keys come in the order force, notes, version. A leading "v" is removed from the
  // version. force is true only for a JSON boolean true, so "true" and 1 both give false. Missing
  // or null notes become "", and the notes' text and escapes pass through unchanged.
  const std::vector<Case> cases = {
      {"leading v", [](Json& a) { a["version"] = "v1.0.4"; }, R"({"force":false,"notes":"Fixes","version":"1.0.4"})"},
      {"mandatory", [](Json& a) { a["force"] = true; }, R"({"force":true,"notes":"Fixes","version":"1.0.4"})"},
      {"force as a string", [](Json& a) { a["force"] = "true"; }, R"({"force":false,"notes":"Fixes","version":"1.0.4"})"},
      {"force as 1", [](Json& a) { a["force"] = 1; }, R"({"force":false,"notes":"Fixes","version":"1.0.4"})"},
      {"notes missing", [](Json& a) { a.erase("notes"); }, R"({"force":false,"notes":"","version":"1.0.4"})"},
      {"notes null", [](Json& a) { a["notes"] = nullptr; }, R"({"force":false,"notes":"","version":"1.0.4"})"},
      {"notes with quotes and text", [](Json& a) { a["notes"] = "修复 \"bugs\"\n"; },
       R"({"force":false,"notes":"修复 \"bugs\"\n","version":"1.0.4"})"},
  };
  for (const auto& c : cases) {
    for (bool force : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ", periodic"));
      // The answer is rebuilt on each pass because change() edits it in place.
      Json answer = release_for("1.0.4", "u.run", installer);
      c.change(answer);
      Service::get().set_release({{"answer", answer}});
      UpdateApp app;
      app.set_server_addr_to_service();
      check_update(app.app(), force);
      auto sent = app.sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].name, kReady);
      EXPECT_EQ(sent[0].payload, c.payload);
      auto pending = app.app().state<PendingUpdate>().take();
      ASSERT_TRUE(pending);
      EXPECT_EQ(pending->first.version, "1.0.4");
      EXPECT_EQ(pending->second, installer);
      // The found update carries the app's own arguments, so the installer can be started with
      // them.
      EXPECT_EQ(pending->first.args, app.app().args());
    }
  }
}

// A found update that cannot be fetched or trusted: no event at all, and what was pending stays.
TEST_F(CheckUpdate, DownloadFailuresAreSilentAndKeepThePendingUpdate) {
  const Bytes older = bytes_of("#!/bin/sh\necho older\n");
  const Bytes newer = bytes_of("#!/bin/sh\necho newer\n");
  struct Case {
    const char* what;
    std::function<Json()> release;
  };
  // Each lambda builds a 1.0.5 answer and then changes the service so its download fails: it
  // deletes the installer, signs it with other keys, swaps in other bytes under the same name, or
  // cuts the body after 100 of its 100000 bytes.
  const std::vector<Case> cases = {
      {"installer 404",
       [&] {
         Json a = release_for("1.0.5", "gone.run", newer);
         Service::get().control("DELETE", "installers/gone.run");
         return a;
       }},
      {"signed with another key", [&] { return release_for("1.0.5", "forged.run", newer, other_keys()); }},
      {"signature of other bytes",
       [&] {
         Json a = release_for("1.0.5", "swapped.run", newer);
         Service::get().put_installer("swapped.run", bytes_of("#!/bin/sh\necho evil\n"));
         return a;
       }},
      {"body breaks off",
       [&] {
         Json a = release_for("1.0.5", "cut.run", Bytes(100000, '#'));
         Service::get().fault({{"path", "/releases/cut.run"}, {"cut_after", 100}});
         return a;
       }},
  };
  for (const auto& c : cases) {
    for (bool force : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ", periodic"));
      // The reset is needed here because SetUp runs only once per test, and one case's deletions
      // or faults would otherwise carry into the next.
      Service::get().reset();
      UpdateApp app;
      app.set_server_addr_to_service();
      Service::get().set_release({{"answer", release_for("1.0.4", "older.run", older)}});
      // A first, successful periodic check stores 1.0.4 as the pending update, which the failing
      // check must leave in place.
      check_update(app.app(), false);
      ASSERT_EQ(names(app.sent()), std::vector<std::string>{kReady});

      // c.release() is called only now, so its changes to the service hit the second check and not
      // the first.
      Service::get().set_release({{"answer", c.release()}});
      check_update(app.app(), force);
      // Even a forced check sends no update:none here: a failed download ends the check without
      // any event.
      EXPECT_EQ(names(app.sent()), std::vector<std::string>{kReady});  // nothing more
      auto pending = app.app().state<PendingUpdate>().take();
      ASSERT_TRUE(pending);
      EXPECT_EQ(pending->first.version, "1.0.4");
      EXPECT_EQ(pending->second, older);
    }
  }
}

TEST_F(CheckUpdate, SecondSuccessfulCheckReplacesThePendingUpdate) {
  UpdateApp app;
  app.set_server_addr_to_service();
  Service::get().set_release({{"answer", release_for("1.9.0", "a.run", bytes_of("#!/bin/sh\necho 1.9\n"))}});
  check_update(app.app(), false);
  Service::get().set_release({{"answer", release_for("2.0.0", "b.run", bytes_of("#!/bin/sh\necho 2.0\n"))}});
  check_update(app.app(), true);
  auto sent = app.sent();
  ASSERT_EQ(names(sent), (std::vector<std::string>{kReady, kReady}));
  EXPECT_EQ(sent[1].payload, R"({"force":false,"notes":"Fixes","version":"2.0.0"})");
  auto pending = app.app().state<PendingUpdate>().take();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->first.version, "2.0.0");
  EXPECT_EQ(pending->second, bytes_of("#!/bin/sh\necho 2.0\n"));
  // The first take() emptied the state, so a second one finds nothing.
  EXPECT_FALSE(app.app().state<PendingUpdate>().take());
}

TEST_F(CheckUpdate, WithoutPendingStateTheUpdateIsStillAnnounced) {
  // With manage_pending false the app has no PendingUpdate state at all; the check must still
  // announce the update and must not create that state.
  UpdateApp app("1.0.3", /*manage_pending=*/false);
  app.set_server_addr_to_service();
  Service::get().set_release({{"answer", release_for("1.0.4", "a.run", bytes_of("#!/bin/sh\n"))}});
  check_update(app.app(), false);
  EXPECT_EQ(names(app.sent()), std::vector<std::string>{kReady});
  EXPECT_EQ(app.app().try_state<PendingUpdate>(), nullptr);
}

TEST(UpdateHelpers, EndpointAndMandatoryFlag) {
  using veltar::update::endpoint_for;
  // endpoint_for strips only trailing slashes and then appends the template.
  EXPECT_EQ(endpoint_for("https://h.example//"), "https://h.example" + std::string(veltar::update::kEndpointTemplate));
  // A trailing space means the slash is no longer last, so the whole string is kept.
  EXPECT_EQ(endpoint_for("https://h.example/ "), "https://h.example/ " + std::string(veltar::update::kEndpointTemplate));
  // Backslashes are not treated as slashes, so nothing is stripped.
  EXPECT_EQ(endpoint_for("https:\\\\h\\"), "https:\\\\h\\" + std::string(veltar::update::kEndpointTemplate));
  EXPECT_EQ(endpoint_for("/"), std::nullopt);
  EXPECT_EQ(endpoint_for(""), std::nullopt);
  // The template's length is pinned, so any edit to it shows up here.
  EXPECT_EQ(veltar::update::kEndpointTemplate.size(), 81u);

  using veltar::update::mandatory;
  // mandatory is true only when the exact key "force" holds a boolean true; other types, other key
  // cases and non-objects all give false.
  EXPECT_TRUE(mandatory(Json{{"force", true}}));
  for (const Json& no : {Json{{"force", false}}, Json{{"force", "true"}}, Json{{"force", 1}}, Json{{"force", nullptr}},
                         Json{{"Force", true}}, Json::object(), Json::array({true})})
    EXPECT_FALSE(mandatory(no)) << no.dump();
}

}  // namespace
