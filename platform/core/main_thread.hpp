#pragma once
// Running work on the backend's main thread and waiting for it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/result.hpp"

namespace platform {

class Backend;

class MainThread {
 public:
  explicit MainThread(Backend& backend) : backend_(backend) {}

  bool is_current() const;
  // Inline on the main thread; else posts and waits. Fails when the loop cannot take the task
  // or ends before running it, so a waiter never outlives the loop.
  Result<void> run(std::function<void()> task);
  // The loop has ended: fails every call still waiting and every later one.
  void end();

 private:
  struct Call {
    enum class State { pending, running, done, abandoned };
    std::function<void()> task;
    State state = State::pending;
  };

  // Shared with the posted tasks, which the backend may keep beyond this object's life.
  struct Shared {
    std::mutex mutex;
    std::condition_variable finished;
    std::unordered_set<std::shared_ptr<Call>> waiting;
    bool ended = false;
  };

  Backend& backend_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace platform
