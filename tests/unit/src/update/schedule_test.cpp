// When checks run: the periodic schedule with short waits, and the page's on-demand checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/plugins/updater.hpp"
#include "platform/runtime.hpp"
#include "shared/events.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"
#include "update/schedule.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace update_test;
using namespace std::chrono_literals;
using platform::Json;

class Schedule : public ::testing::Test {
 protected:
  void SetUp() override { Service::get().reset(); }
};

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ScheduleConstants, AreTheShippedOnes) {
  EXPECT_EQ(veltar::update::kFirstCheckDelay, 30s);
  EXPECT_EQ(veltar::update::kCheckInterval, 21600s);
}

// The wait after a check counts from its end: a slow check pushes the next one back.
TEST_F(Schedule, PeriodicChecksWaitFirstThenFromTheEndOfEachCheck) {
  UpdateApp app;
  app.set_server_addr_to_service();
  Service::get().fault({{"path", "/api/desktop/latest"}, {"delay", 0.5}});
  const double started = now_seconds();
  std::thread updater([&] { veltar::update::detail::run_schedule(app.app(), 300ms, 400ms, 3); });
  updater.join();
  auto log = Service::get().log("/api/desktop/latest");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_GE(log[0]["time"].get<double>() - started, 0.3);
  for (std::size_t i = 1; i < log.size(); ++i)
    EXPECT_GE(log[i]["time"].get<double>() - log[i - 1]["time"].get<double>(), 0.5 + 0.4) << i;
  EXPECT_TRUE(app.sent().empty());  // periodic checks that find nothing say nothing
}

TEST_F(Schedule, PeriodicCheckAnnouncesAFoundUpdate) {
  UpdateApp app;
  app.set_server_addr_to_service();
  Service::get().set_release({{"answer", release_for("1.0.4", "p.run", bytes_of("#!/bin/sh\n"))}});
  std::thread updater([&] { veltar::update::detail::run_schedule(app.app(), 0ms, 0ms, 1); });
  updater.join();
  auto sent = app.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "update:ready");
}

// The listener only starts the check: it returns while the service still holds the request.
TEST_F(Schedule, OnDemandCheckRunsDetachedAndReportsNothingFound) {
  UpdateApp app;
  app.set_server_addr_to_service();
  Service::get().fault({{"path", "/api/desktop/latest"}, {"delay", 1.5}});
  for (const char* payload : {"null", "\"x\"", "{\"a\":1}"})
    veltar::update::on_check_update(app.app(), platform::Event{"app:check-update", 0, payload});
  EXPECT_TRUE(app.sent().empty());
  auto sent = app.wait_for_sent(3);
  ASSERT_EQ(sent.size(), 3u);  // three checks, each with its own answer
  for (const auto& s : sent) {
    EXPECT_EQ(s.name, "update:none");
    EXPECT_EQ(s.payload, "null");
  }
  EXPECT_EQ(Service::get().log("/api/desktop/latest").size(), 1u);  // the later two joined the first
}

// An answer that trickles, too fast for the stall rule: each check ends at the answer's
// deadline, a forced one with update:none, and the schedule goes on from the end of each.
TEST_F(Schedule, TricklingAnswersEndAtTheirDeadlineAndTheScheduleGoesOn) {
  UpdateApp app;
  app.set_server_addr_to_service();
  app.app().state<platform::UpdaterState>().timeouts.answer = 1s;
  Service::get().fault({{"path", "/api/desktop/latest"}, {"endless", 1 << 20}, {"rate", 16}});

  veltar::update::check_update(app.app(), true);
  auto sent = app.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "update:none");

  auto passes = std::async(std::launch::async, [weak = platform::WeakAppHandle(app.app())] {
    veltar::update::detail::run_schedule(weak, 0ms, 1000ms, 2);
  });
  ASSERT_EQ(passes.wait_for(60s), std::future_status::ready) << "the scheduled checks did not end";
  auto log = Service::get().log("/api/desktop/latest");
  ASSERT_EQ(log.size(), 3u);
  // The service sees a request a little after the check started, and its end a little after
  // the check gave up: a tenth of a second either way.
  const double asked = log[1]["time"], ended = log[1]["ended"], next = log[2]["time"];
  EXPECT_GE(ended - asked, 1.0 - 0.1) << "the first pass ended before its deadline";
  EXPECT_GE(next - ended, 1.0 - 0.1) << "the next pass did not wait the interval from the end";
  EXPECT_EQ(app.sent().size(), 1u);  // the periodic checks say nothing
}

// Checks that come back after the application has ended: the service holds the endpoint's
// answer (an update to download) until the application's run has returned, then lets it go.
// Each check must find the application gone and stop: no download, nothing pending, nothing
// sent, and above all no fatal error from a plugin that is no longer there.
struct LateCheck {
  const char* what;
  // Starts the check(s) on `app`; returns what waits for them to end.
  std::function<std::function<bool()>(UpdateApp& app)> start;
};

// What went wrong, or nothing. Runs in a child process, which a fatal error would end.
std::string late_checks_stop_quietly(const LateCheck& c) {
  const std::string endpoint = "/api/desktop/latest";
  Service::get().reset();
  UpdateApp app;
  app.set_server_addr_to_service();
  Service::get().set_release({{"answer", release_for("1.0.4", "late.run", bytes_of("#!/bin/sh\n"))}});
  Service::get().fault({{"path", endpoint}, {"hold", true}});

  auto ended = c.start(app);
  if (Service::get().control("GET", "held?path=" + endpoint + "&min=1&timeout=30")["held"] != 1)
    return "the check never reached the service";
  if (app.running().stop(0) != 0) return "the application did not end with 0";
  Service::get().control("POST", "let-go", {{"path", endpoint}});
  if (!ended()) return "the late check did not end";

  if (Service::get().log(endpoint).size() != 1) return "a check asked the endpoint after the end";
  if (!Service::get().log("/releases/late.run").empty()) return "the late check downloaded the installer";
  if (app.app().state<veltar::update::PendingUpdate>().take()) return "the late check left an update pending";
  if (!app.sent().empty()) return "the late check sent " + app.sent().front().name;
  return {};
}

TEST_F(Schedule, ChecksThatOutliveTheApplicationStopQuietly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<LateCheck> cases = {
      {"the page's check",
       [](UpdateApp& app) -> std::function<bool()> {
         // Wired as the setup step wires it, and asked for by the page.
         app.app().listen_any(veltar::events::app_check_update, veltar::update::on_check_update);
         if (!app.running().invoke("plugin:event|emit", Json{{"event", "app:check-update"}}.dump()).ok) return [] {
           return false;
         };
         return [] { return platform::runtime::wait_blocking_idle(60s); };
       }},
      {"the update thread's next passes",
       [](UpdateApp& app) -> std::function<bool()> {
         auto thread = std::make_shared<std::thread>(
             [weak = platform::WeakAppHandle(app.app())] { veltar::update::detail::run_schedule(weak, 0ms, 0ms, 3); });
         return [thread] {
           thread->join();
           return true;
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EXIT(
        {
          const std::string problem = late_checks_stop_quietly(c);
          std::fprintf(stderr, "%s\n", problem.empty() ? "stopped quietly" : problem.c_str());
          std::fflush(nullptr);
          std::_Exit(problem.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "stopped quietly");
  }
}

}  // namespace
