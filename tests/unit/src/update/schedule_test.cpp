// When checks run: the periodic schedule with short waits, and the page's on-demand checks.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "update/check.hpp"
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
  ASSERT_EQ(sent.size(), 3u);  // three checks side by side, each with its own answer
  for (const auto& s : sent) {
    EXPECT_EQ(s.name, "update:none");
    EXPECT_EQ(s.payload, "null");
  }
  EXPECT_EQ(Service::get().log("/api/desktop/latest").size(), 3u);
}

}  // namespace
