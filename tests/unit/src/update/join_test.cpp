// Checks asked for while one runs join it: one request, at most one download, and every caller
// tells the page what it would have told had it run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/runtime.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"
#include "update/schedule.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace update_test;
using namespace std::chrono_literals;
using platform::Json;

// Each case expects exactly one request logged at this endpoint, however many callers ask while
// the first check runs.
const std::string kLatest = "/api/desktop/latest";

// Who asks: the update thread (not forced), a forced check that waits (what the page's check
// runs on its own thread) and the page's `app:check-update`, which does not wait.
enum class Caller { update_thread, forced, page };

// One scenario: `first` starts a check, and each of `joiners` asks while the service holds that
// check's request.
struct JoinCase {
  const char* what;
  Caller first;
  std::vector<Caller> joiners;
  // For "refused" the release is made for other bytes than the installer the service serves, and
  // the case expects no event and nothing pending.
  const char* release;  // "found", "nothing" or "refused"
  // Compared after sorting the sent names, so the expected list must be written in sorted order;
  // ready4 covers the first caller plus three joiners.
  std::vector<std::string> events;  // sent to the page, in any order
};

class JoinedChecks : public ::testing::Test {
 protected:
  // The service is a shared singleton, so its release, faults and logs are cleared before each
  // test.
  void SetUp() override { Service::get().reset(); }
};

TEST_F(JoinedChecks, OneCheckRunsAndEveryCallerGetsItsOutcome) {
  const std::vector<std::string> ready2(2, "update:ready"), ready4(4, "update:ready");
  const std::vector<JoinCase> cases = {
      {"three page checks join a page check's download", Caller::page, {Caller::page, Caller::page, Caller::page},
       "found", ready4},
      {"a page check joins the update thread's download", Caller::update_thread, {Caller::page}, "found", ready2},
      {"the update thread joins a page check's download", Caller::page, {Caller::update_thread}, "found", ready2},
      {"nothing found: the forced joiners hear update:none, the update thread nothing", Caller::update_thread,
       {Caller::page, Caller::forced}, "nothing", {"update:none", "update:none"}},
      {"nothing found by a page check the update thread joined", Caller::page, {Caller::update_thread}, "nothing",
       {"update:none"}},
      {"a refused download is silent for every caller", Caller::page, {Caller::forced, Caller::update_thread},
       "refused", {}},
  };
  const Bytes installer = bytes_of("#!/bin/sh\necho joined\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset again for every case, so the log sizes checked below count only this case's requests.
    Service::get().reset();
    const std::string release = c.release;
    // With no release the check never downloads, so the hold sits on the endpoint itself;
    // otherwise it sits on the installer download, which the first check reaches after it has
    // asked the endpoint.
    std::string held = kLatest;
    if (release == "nothing") {
      Service::get().set_release({{"status", 204}});
    } else {
      const Bytes signed_bytes = release == "found" ? installer : bytes_of("#!/bin/sh\necho other\n");
      Json answer = release_for("1.0.4", "joined.run", signed_bytes);
      Service::get().put_installer("joined.run", installer);
      Service::get().set_release({{"answer", answer}});
      held = "/releases/joined.run";  // the first check is downloading when the others ask
    }
    Service::get().fault({{"path", held}, {"hold", true}});

    UpdateApp app;
    app.set_server_addr_to_service();
    std::vector<std::thread> threads;
    // A page caller calls the listener directly, and that returns without waiting; the update
    // thread and forced callers run the check on their own threads, with `force` captured by
    // value.
    auto ask = [&](Caller caller) {
      if (caller == Caller::page) {
        veltar::update::on_check_update(app.app(), platform::Event{"app:check-update", 0, "null"});
      } else {
        threads.emplace_back([&app, force = caller == Caller::forced] { veltar::update::check_update(app.app(), force); });
      }
    };
    ask(c.first);
    // Waits until the service holds one request from the first check, so every joiner below is
    // sure to arrive while that check is still running.
    ASSERT_EQ(Service::get().control("GET", "held?path=" + held + "&min=1&timeout=30")["held"], 1);
    for (std::size_t i = 0; i < c.joiners.size(); ++i) {
      ask(c.joiners[i]);
      // Each joiner must be counted before the next one asks, so the count reads 1, 2, 3 in turn.
      ASSERT_TRUE(app.running().backend().wait_until(
          "the check joined", [&] { return veltar::update::detail::joined_checks(app.app()) == i + 1; }));
    }
    // Releasing the held request lets the single check finish; every joiner then gets its outcome
    // from it.
    Service::get().control("POST", "let-go", {{"path", held}});
    for (auto& t : threads) t.join();
    // Page checks run detached and are not among `threads`, so the test also waits for the
    // runtime's blocking work to go idle.
    ASSERT_TRUE(platform::runtime::wait_blocking_idle(60s));

    EXPECT_EQ(Service::get().log(kLatest).size(), 1u);
    EXPECT_EQ(Service::get().log("/releases/joined.run").size(), release == "nothing" ? 0u : 1u);
    std::vector<std::string> names;
    for (const auto& s : app.sent()) {
      names.push_back(s.name);
      if (s.name == "update:ready") {
        // The payload says force false, even in cases where page checks joined the update thread's
        // check.
        EXPECT_EQ(s.payload, R"({"force":false,"notes":"Fixes","version":"1.0.4"})");
      }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.events);
    // `take` empties the pending slot; an update is left only when the signed bytes match the
    // installer.
    auto pending = app.app().state<veltar::update::PendingUpdate>().take();
    EXPECT_EQ(static_cast<bool>(pending), release == "found");
    if (pending) {
      EXPECT_EQ(pending->second, installer);
    }
    // Once every caller has its outcome, the join count returns to zero.
    EXPECT_EQ(veltar::update::detail::joined_checks(app.app()), 0u);
  }
}

}  // namespace
