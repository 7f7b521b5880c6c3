/*
 * Runs a task on the backend's main thread. It runs inline when already there, and otherwise posts
 * the task and blocks until it finishes or the loop ends.
 */
#include "main_thread.hpp"

#include <utility>

#include "platform/backend.hpp"

namespace platform {

bool MainThread::is_current() const { return backend_.is_main_thread(); }

Result<void> MainThread::run(std::function<void()> task) {
  if (is_current()) {
    task();
    return {};
  }
  auto call = std::make_shared<Call>();
  call->task = std::move(task);
  auto& s = *shared_;
  {
    std::lock_guard lock(s.mutex);
    if (s.ended) return make_error("the event loop has ended");
    s.waiting.insert(call);
  }
  // The posted task holds its own reference to the shared state. It runs only while still pending,
  // so a call that end() abandoned is skipped.
  const bool posted = backend_.post([shared = shared_, call] {
    {
      std::lock_guard lock(shared->mutex);
      if (call->state != Call::State::pending) return;
      // Marking the call running keeps end() from abandoning a task already under way, so its
      // waiter waits for done.
      call->state = Call::State::running;
    }
    call->task();
    {
      std::lock_guard lock(shared->mutex);
      call->state = Call::State::done;
    }
    shared->finished.notify_all();
  });
  std::unique_lock lock(s.mutex);
  if (!posted && call->state == Call::State::pending) call->state = Call::State::abandoned;
  // The wait releases the lock, so the main thread is never kept from the calls it runs.
  s.finished.wait(lock, [&] { return call->state == Call::State::done || call->state == Call::State::abandoned; });
  s.waiting.erase(call);
  if (call->state == Call::State::abandoned) {
    return make_error(posted ? "the event loop ended before running the task" : "the event loop is not running");
  }
  return {};
}

void MainThread::end() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ended = true;
    for (const auto& call : shared_->waiting) {
      if (call->state == Call::State::pending) call->state = Call::State::abandoned;
    }
  }
  shared_->finished.notify_all();
}

}  // namespace platform
