#pragma once
// When checks run: 30 seconds after the setup step and then 6 hours after each check has
// finished, on the update thread; and at once whenever the page asks.
#include <chrono>
#include <cstddef>
#include <optional>

#include "platform/app.hpp"

namespace veltar::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21600};

// The update thread's waits: before its first check, then after each check has ended.
struct CheckSchedule {
  std::chrono::milliseconds first_wait = kFirstCheckDelay;
  std::chrono::milliseconds interval = kCheckInterval;
};

// The body of the update thread; never returns. It holds the application weakly: once the
// application has ended, its passes check nothing. The program runs it with the schedule
// above; only test builds give another.
[[noreturn]] void update_loop(platform::WeakAppHandle app, CheckSchedule schedule = {});

// The listener of `app:check-update`: a check with force true that the listener does not wait
// for (check_update_asked).
void on_check_update(const platform::AppHandle& app, const platform::Event& event);

namespace detail {
// update_loop with its waits given, for `passes` checks (for ever when nothing).
void run_schedule(const platform::WeakAppHandle& app, std::chrono::milliseconds first_wait,
                  std::chrono::milliseconds interval, std::optional<std::size_t> passes);
}  // namespace detail

}  // namespace veltar::update
