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

// The body of the update thread; never returns. It holds the application weakly: once the
// application has ended, its passes check nothing.
[[noreturn]] void update_loop(platform::WeakAppHandle app);

// The listener of `app:check-update`: starts a detached check with force true and returns.
void on_check_update(const platform::AppHandle& app, const platform::Event& event);

namespace detail {
// update_loop with its waits given, for `passes` checks (for ever when nothing).
void run_schedule(const platform::WeakAppHandle& app, std::chrono::milliseconds first_wait,
                  std::chrono::milliseconds interval, std::optional<std::size_t> passes);
}  // namespace detail

}  // namespace veltar::update
