#include "update/schedule.hpp"

#include <thread>

#include "platform/runtime.hpp"
#include "update/check.hpp"

namespace veltar::update {

namespace detail {

void run_schedule(const platform::WeakAppHandle& app, std::chrono::milliseconds first_wait,
                  std::chrono::milliseconds interval, std::optional<std::size_t> passes) {
  std::this_thread::sleep_for(first_wait);
  for (std::size_t pass = 0; !passes || pass < *passes; ++pass) {
    platform::runtime::block_on([&app] { check_update(app, false); });
    // Counted from the end of the check: a slow check pushes every later one back.
    if (!passes || pass + 1 < *passes) std::this_thread::sleep_for(interval);
  }
}

}  // namespace detail

void update_loop(platform::WeakAppHandle app, CheckSchedule schedule) {
  detail::run_schedule(app, schedule.first_wait, schedule.interval, std::nullopt);
  for (;;) std::this_thread::sleep_for(schedule.interval);  // not reached
}

void on_check_update(const platform::AppHandle& app, const platform::Event& event) {
  (void)event;
  check_update_asked(app);
}

}  // namespace veltar::update
