// The updater against a server that sends too much, stops sending or trickles: every request
// ends with an error, the check sends nothing it should not, nothing is left pending, and the
// process's peak memory stays near the limit whatever the server sends.
#include <gtest/gtest.h>

#include "platform/app.hpp"
#include "platform/plugins/updater.hpp"
#include "update/check.hpp"
#include "update/pending.hpp"
#include "support/src/update/update_app.hpp"

namespace {

using namespace platform;
using namespace update_test;
using veltar::update::check_update;
using veltar::update::PendingUpdate;

constexpr const char* kTemplate = "/api/desktop/latest?platform={{target}}&arch={{arch}}&version={{current_version}}";
constexpr std::uint64_t kMiB = 1u << 20;
// Small enough for a quick test, large enough to stand out of the test's own memory.
constexpr std::uint64_t kInstallerLimit = 32 * kMiB;
// What the process may grow by beyond the limit: libcurl, TLS, the test's own allocations.
constexpr std::uint64_t kSlack = 64 * kMiB;
// Under a sanitizer the process's peak says less about our buffers: ASan keeps freed blocks
// in its quarantine, TSan maps shadow memory beside every byte. The bound widens there.
#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kSanitizerFactor = 8;
#elif defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kSanitizerFactor = 3;
#else
constexpr std::uint64_t kSanitizerFactor = 1;
#endif

constexpr std::uint64_t peak_bound(std::uint64_t limit) { return (limit + kSlack) * kSanitizerFactor; }

UpdaterLimits test_limits() {
  UpdaterLimits limits;
  limits.installer = kInstallerLimit;
  return limits;
}

// A second of silence is a stall; the answer must arrive within 2 s, the installer within
// 1 s plus its size at 64 MiB/s (1.5 s for one of the limit's size).
UpdaterTimeouts quick_timeouts() {
  UpdaterTimeouts timeouts;
  timeouts.low_speed_time = std::chrono::seconds(1);
  timeouts.answer = std::chrono::seconds(2);
  timeouts.installer_floor = std::chrono::seconds(1);
  timeouts.installer_bytes_per_second = 64 * kMiB;
  return timeouts;
}

// The memory a call made the process grow by, at its peak.
template <class F>
std::uint64_t peak_growth(F&& call) {
  if (!reset_peak_rss()) ADD_FAILURE() << "/proc/self/clear_refs does not take 5: the peak cannot be measured";
  const std::uint64_t before = current_rss();
  call();
  const std::uint64_t peak = peak_rss();
  return peak > before ? peak - before : 0;
}

struct Hostile {
  const char* what;
  bool installer;   // the fault is on the download (over plain http), else on the answer
  Json fault;       // the service's fault, without its path
  const char* why;  // a word the error must contain
};

const std::vector<Hostile>& hostile_cases() {
  static const std::vector<Hostile> cases = {
      {"an endless answer", false, {{"endless", 256 * kMiB}}, "larger than 1048576 bytes"},
      {"a 10 MB answer announced", false, {{"announce", 10 * 1000 * 1000}}, "larger than 1048576 bytes"},
      {"an answer that stalls", false, {{"stall_after", 100}, {"stall_for", 30}}, "failed"},
      {"an endless installer over http", true, {{"endless", 8 * kInstallerLimit}}, "larger than"},
      {"an installer announced over the limit", true, {{"announce", kInstallerLimit + 1}}, "larger than"},
      {"an installer that stalls", true, {{"stall_after", 2 * kMiB}, {"stall_for", 30}}, "failed"},
      // Too fast for the stall rule, too slow ever to end.
      {"an answer that trickles", false, {{"endless", kMiB}, {"rate", 16}}, "did not arrive within 2000 ms"},
      // Without a length the installer's deadline is that of one as large as the limit.
      {"an installer that trickles", true, {{"endless", kMiB}, {"rate", 16}}, "did not arrive within 1500 ms"},
  };
  return cases;
}

// The answer names an installer on the plain-http service; its signature is of other bytes,
// which never matters here: no download gets as far as the check.
Json answer_with_plain_installer(const std::string& name) {
  return {{"version", "1.0.4"},
          {"url", Service::plain().url() + "/releases/" + name},
          {"signature", trusted_keys().sign(bytes_of("x"))}};
}

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Service::get().reset();
    Service::plain().reset();
  }

  static Updater updater() {
    UpdaterSettings settings;
    settings.pubkey = trusted_keys().pubkey();
    UpdaterBuilder builder(settings, SemVer::parse("1.0.3").value());
    EXPECT_TRUE(builder.endpoints({Url::parse(Service::get().url() + kTemplate).value()}));
    builder.timeouts(quick_timeouts()).limits(test_limits());
    return builder.build().value();
  }

  static void arm(const Hostile& c) {
    if (c.installer) {
      Service::get().set_release({{"answer", answer_with_plain_installer("hostile.run")}});
      Json fault = c.fault;
      fault["path"] = "/releases/hostile.run";
      Service::plain().fault(fault);
    } else {
      Json fault = c.fault;
      fault["path"] = "/api/desktop/latest";
      Service::get().fault(fault);
    }
  }
};

TEST_F(HostileServer, EachRequestFailsAndMemoryStaysNearTheLimit) {
  for (const auto& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    SetUp();
    arm(c);
    auto up = updater();
    std::string error;
    const std::uint64_t grown = peak_growth([&] {
      auto found = up.check();
      if (!found) {
        error = found.error().message;
        return;
      }
      ASSERT_TRUE(*found) << "the answer should name an update";
      auto bytes = up.download(**found);
      ASSERT_FALSE(bytes) << "a hostile download was taken: " << bytes->size() << " bytes";
      error = bytes.error().message;
    });
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    const std::uint64_t limit = c.installer ? kInstallerLimit : kMaxUpdateAnswer;
    EXPECT_LE(grown, peak_bound(limit)) << "peak growth " << grown / kMiB << " MiB";
    if (c.installer) {
      EXPECT_EQ(Service::get().log("/api/desktop/latest").size(), 1u);
    }
  }
}

// The shell's check over the same faults: the answer's faults count as nothing found, the
// installer's end the check without a word, and in no case is anything left pending.
TEST_F(HostileServer, TheCheckEndsCleanlyAndNothingIsPending) {
  for (const auto& c : hostile_cases()) {
    SCOPED_TRACE(c.what);
    SetUp();
    arm(c);
    UpdateApp app;
    auto& state = app.app().state<UpdaterState>();
    state.limits = test_limits();
    state.timeouts = quick_timeouts();
    app.set_server_addr_to_service();
    const std::uint64_t grown = peak_growth([&] { check_update(app.app(), true); });
    std::vector<std::string> names;
    for (const auto& sent : app.sent()) names.push_back(sent.name);
    EXPECT_EQ(names, c.installer ? std::vector<std::string>{} : std::vector<std::string>{"update:none"});
    EXPECT_FALSE(app.app().state<PendingUpdate>().take());
    EXPECT_LE(grown, peak_bound(c.installer ? kInstallerLimit : kMaxUpdateAnswer))
        << "peak growth " << grown / kMiB << " MiB";
  }
}

// The limit is the largest size taken, announced or not.
TEST_F(HostileServer, AnInstallerOfExactlyTheLimitIsTaken) {
  const Bytes installer = bytes_of("#!/bin/sh\nexit 0\n" + std::string(4000, '#'));
  Service::get().set_release({{"answer", release_for("1.0.4", "edge.run", installer)}});
  for (std::uint64_t limit : {installer.size(), installer.size() - 1}) {
    SCOPED_TRACE(limit);
    UpdaterSettings settings;
    settings.pubkey = trusted_keys().pubkey();
    UpdaterBuilder builder(settings, SemVer::parse("1.0.3").value());
    ASSERT_TRUE(builder.endpoints({Url::parse(Service::get().url() + kTemplate).value()}));
    UpdaterLimits limits;
    limits.installer = limit;
    auto up = builder.limits(limits).build().value();
    auto found = up.check();
    ASSERT_TRUE(found && *found);
    auto bytes = up.download(**found);
    EXPECT_EQ(static_cast<bool>(bytes), limit == installer.size());
  }
}

}  // namespace
