#pragma once
// The framework's async runtime: one global fixed pool of workers, created on first use.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform::runtime {

// Starts a detached task on a worker.
void spawn(std::function<void()> task);

// Starts a detached task that may block for a long time (a download, a slow disk) on a thread
// of its own, so it never holds one of the workers that answer the page's requests.
void spawn_blocking(std::function<void()> task);
// Waits until no task started by spawn_blocking is running, at most `limit`; false when some
// still run then. Nothing waits for those tasks at exit; tests wait here for late ones.
bool wait_blocking_idle(std::chrono::milliseconds limit);

// Runs the operation to completion on the calling thread. Refuses, fatally, on a worker.
void block_on(const std::function<void()>& operation);

bool on_worker();

// How many workers the pool has (created on first use).
unsigned worker_count();

// A cancellable delayed task on the runtime (used for debounced saves).
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};
std::shared_ptr<Timer> spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

}  // namespace platform::runtime
