#include "platform/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fatal.hpp"

namespace platform::runtime {
namespace {

thread_local bool tls_on_worker = false;

void run_task(const std::function<void()>& task) {
  // A task that throws has broken an invariant of its own; ending here beats a worker that
  // silently vanishes from the pool.
  try {
    task();
  } catch (const std::exception& e) {
    fatal(std::string("a runtime task threw: ") + e.what());
  } catch (...) {
    fatal("a runtime task threw a non-standard exception");
  }
}

class Pool {
 public:
  explicit Pool(unsigned workers) : size_(workers) {
    for (unsigned i = 0; i < workers; ++i) {
      std::thread([this] { work(); }).detach();
    }
  }

  unsigned size() const { return size_; }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    tls_on_worker = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      run_task(task);
    }
  }

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

// Created on first use and never destroyed: workers may still be running when static
// destructors run, so the pool must outlive them.
Pool& pool() {
  static Pool* instance = new Pool(std::max(4u, std::thread::hardware_concurrency()));
  return *instance;
}

class DelayedTask final : public Timer {
 public:
  explicit DelayedTask(std::function<void()> task) : task_(std::move(task)) {}
  void cancel() override { cancelled_.store(true); }
  void fire() {
    if (!cancelled_.load()) run_task(task_);
  }
  bool cancelled() const { return cancelled_.load(); }

 private:
  std::function<void()> task_;
  std::atomic<bool> cancelled_{false};
};

// One thread holds every pending delayed task and hands each to the pool when it is due.
class TimerQueue {
 public:
  TimerQueue() {
    std::thread([this] { loop(); }).detach();
  }

  void add(std::chrono::steady_clock::time_point due, std::shared_ptr<DelayedTask> task) {
    {
      std::lock_guard lock(mutex_);
      due_.emplace(due, std::move(task));
    }
    changed_.notify_one();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (due_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (first->second->cancelled()) {
        due_.erase(first);
        continue;
      }
      if (std::chrono::steady_clock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      auto task = std::move(first->second);
      due_.erase(first);
      pool().push([task] { task->fire(); });
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::shared_ptr<DelayedTask>> due_;
};

TimerQueue& timers() {
  static TimerQueue* instance = new TimerQueue();
  return *instance;
}

// The spawn_blocking tasks not yet finished.
class BlockingCount {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  void done() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

BlockingCount& blocking() {
  static BlockingCount* instance = new BlockingCount();  // outlives late threads, like the pool
  return *instance;
}

}  // namespace

void spawn(std::function<void()> task) { pool().push(std::move(task)); }

void spawn_blocking(std::function<void()> task) {
  blocking().add();
  auto counted = [task = std::move(task)] {
    run_task(task);
    blocking().done();
  };
  try {
    std::thread(counted).detach();
  } catch (const std::system_error&) {
    // Out of threads: a worker is better than dropping the task.
    pool().push(std::move(counted));
  }
}

bool wait_blocking_idle(std::chrono::milliseconds limit) { return blocking().wait_idle(limit); }

unsigned worker_count() { return pool().size(); }

void block_on(const std::function<void()>& operation) {
  // A worker waiting for work that may need a worker can starve the fixed pool.
  if (tls_on_worker) fatal("block_on called on a runtime worker");
  operation();
}

bool on_worker() { return tls_on_worker; }

std::shared_ptr<Timer> spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<DelayedTask>(std::move(task));
  timers().add(std::chrono::steady_clock::now() + delay, timer);
  return timer;
}

}  // namespace platform::runtime
