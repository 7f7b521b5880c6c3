// Building and running the application: plugin order, start-up failures, windows, exit,
// main-thread dispatch, managed state and the runtime's blocking entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/plugin.hpp"
#include "platform/runtime.hpp"
#include "support/app.hpp"

namespace {

using platform::Json;
using vessel_test::TestApp;

// What every recording plugin writes to, in call order.
struct Journal {
  // The mutex guards `lines`, as hooks may run on threads other than the test's; read() returns a
  // copy taken under the lock.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Records init with its settings, each window creation with the window's visibility at that
// moment, and exit; a non-empty `fail_with` makes init fail with that message.
class RecordingPlugin : public platform::Plugin {
 public:
  RecordingPlugin(std::string name, Journal& journal, std::string fail_with = {})
      : name_(std::move(name)), journal_(journal), fail_with_(std::move(fail_with)) {}
  std::string_view name() const override { return name_; }
  platform::Result<void> init(platform::AppHandle& app, const Json& settings) override {
    (void)app;
    journal_.add("init " + name_ + " " + settings.dump());
    if (!fail_with_.empty()) return platform::make_error(fail_with_);
    return {};
  }
  void on_window_created(platform::AppHandle& app, const platform::Window& window) override {
    // The reference dynamic_cast throws when the backend is not the headless one; these tests
    // always run on it.
    auto& backend = dynamic_cast<platform::headless::HeadlessBackend&>(platform::backend_of(app));
    const bool visible = backend.window(window.label())->visible;
    journal_.add("window " + name_ + " " + window.label() + (visible ? " visible" : " hidden"));
  }
  void on_exit(platform::AppHandle& app) override {
    (void)app;
    journal_.add("exit " + name_);
  }

 private:
  std::string name_;
  Journal& journal_;
  std::string fail_with_;
};

// Plugins with no configuration entry receive null settings; "second" receives the object
// configured under its name.
TEST(Build, PluginsInitInRegistrationOrderWithTheirSettings) {
  Journal journal;
  auto context = vessel_test::probe_context();
  context.configuration.plugins["second"] = Json{{"endpoints", {"https://x"}}};
  TestApp app(
      [&](platform::Builder& b) {
        b.plugin(std::make_unique<RecordingPlugin>("first", journal))
            .plugin(std::make_unique<RecordingPlugin>("second", journal))
            .plugin(std::make_unique<RecordingPlugin>("third", journal));
      },
      [&](platform::App&) {
        journal.add("setup");
        return platform::Result<void>{};
      },
      std::move(context));
  ASSERT_TRUE(app.started());
  // stop() returns the exit code passed to it, here 3.
  EXPECT_EQ(app.stop(3), 3);
  const std::vector<std::string> expected = {
      "init first null",
      "init second {\"endpoints\":[\"https://x\"]}",
      "init third null",
      // Created hidden, shown only after every plugin saw it.
      "window first main hidden",
      "window second main hidden",
      "window third main hidden",
      "setup",
      "exit first",
      "exit second",
      "exit third",
  };
  EXPECT_EQ(journal.read(), expected);
}

// The middle plugin fails, so the third never initialises and no window is created.
TEST(Build, FailingInitEndsTheBuildWithItsError) {
  Journal journal;
  bool window_seen = false;
  TestApp app(
      [&](platform::Builder& b) {
        b.plugin(std::make_unique<RecordingPlugin>("first", journal))
            .plugin(std::make_unique<RecordingPlugin>("updater", journal, "insecure endpoint"))
            .plugin(std::make_unique<RecordingPlugin>("later", journal));
      },
      [&](platform::App&) {
        window_seen = true;
        return platform::Result<void>{};
      });
  EXPECT_FALSE(app.started());
  const auto& outcome = app.result();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message, "insecure endpoint");
  EXPECT_FALSE(window_seen);
  // Nothing after the failing plugin ran, not even exit hooks of the ones before.
  EXPECT_EQ(journal.read(), (std::vector<std::string>{"init first null", "init updater null"}));
}

TEST(Build, ConfiguredWindowIsShownUnlessHidden) {
  auto context = vessel_test::probe_context();
  platform::WindowSpec hidden;
  hidden.label = "tool";
  hidden.visible = false;
  context.configuration.windows.push_back(hidden);
  TestApp app({}, {}, std::move(context));
  // `main` from the probe context is visible by default; `tool` asked to stay hidden.
  EXPECT_TRUE(app.backend().window("main")->visible);
  EXPECT_FALSE(app.backend().window("tool")->visible);
  EXPECT_TRUE(app.app().get_webview_window("tool").has_value());
  EXPECT_FALSE(app.app().get_webview_window("other").has_value());
}

// EXPECT_EXIT runs the block in a child process; a setup error ends it with code 101 and the
// message on standard error.
TEST(Build, SetupErrorIsFatal) {
  EXPECT_EXIT(
      {
        TestApp app({}, [](platform::App&) { return platform::Result<void>(platform::make_error("no tray")); });
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no tray");
}

// fail() makes the backend's create_window fail, which ends the run the same way as a setup error.
TEST(Build, WindowThatCannotBeCreatedIsFatal) {
  EXPECT_EXIT(
      {
        auto backend = platform::make_headless_backend();
        backend->fail("create_window", "no display");
        platform::Builder builder(std::move(backend));
        (void)builder.run_returning(vessel_test::probe_context());
      },
      ::testing::ExitedWithCode(101), "Failed to setup app: no display");
}

// The first run ends at once because setup asks to exit; a second run on the same builder fails.
TEST(Build, BuilderRunsOnce) {
  platform::Builder builder(platform::make_headless_backend());
  builder.setup([](platform::App& app) {
    (void)app.exit(0);
    return platform::Result<void>{};
  });
  EXPECT_TRUE(builder.run_returning(vessel_test::probe_context()).ok());
  EXPECT_FALSE(builder.run_returning(vessel_test::probe_context()).ok());
}

// Cleanup is called twice by hand: the trays go and the exit hook runs once, and the run's own
// cleanup after the loop adds no second line.
TEST(Exit, CleanupRunsOnceAndRemovesTrays) {
  Journal journal;
  TestApp app([&](platform::Builder& b) { b.plugin(std::make_unique<RecordingPlugin>("only", journal)); });
  platform::TrayIconBuilder tray("main-tray");
  ASSERT_TRUE(tray.build(app.app()).ok());
  ASSERT_EQ(app.backend().tray_ids().size(), 1u);

  app.app().cleanup_before_exit();
  app.app().cleanup_before_exit();
  EXPECT_TRUE(app.backend().tray_ids().empty());
  EXPECT_EQ(app.stop(0), 0);
  // The run's own clean-up after the loop did not repeat it either.
  auto lines = journal.read();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "exit only"), 1);
}

// Writes to standard error, which a death test reads back across the re-execution.
class ExitNotice : public platform::Plugin {
 public:
  std::string_view name() const override { return "notice"; }
  void on_exit(platform::AppHandle&) override { std::fprintf(stderr, "exit hook ran\n"); }
};

// The variable is set before restart so the re-executed process inherits it and takes the first
// branch; the pattern expects the exit hook's line before the second start's.
TEST(Exit, RestartRunsExitHooksThenStartsAgainWithTheSameArguments) {
  EXPECT_EXIT(
      {
        if (std::getenv("VESSEL_TEST_RESTARTED")) {
          // The same test binary with the same arguments got here again.
          std::fprintf(stderr, "second start\n");
          // _Exit ends at once without destructors or exit handlers, so the code is exactly 7.
          std::_Exit(7);
        }
        TestApp app([](platform::Builder& b) { b.plugin(std::make_unique<ExitNotice>()); });
        ::setenv("VESSEL_TEST_RESTARTED", "1", 1);
        app.app().restart();
      },
      ::testing::ExitedWithCode(7), "exit hook ran.*second start");
}

TEST(MainThread, RunsInlineOnMainAndPostsFromElsewhere) {
  TestApp app;
  auto& handle = app.app();

  // From a worker: runs on the loop thread, and the caller waits for it.
  std::promise<std::pair<bool, bool>> from_worker;
  platform::runtime::spawn([&] {
    bool ran_on_main = false;
    // From a worker the call waits until the task has run on the loop thread, so `ran_on_main` is
    // settled when set_value reads it.
    auto done = handle.run_on_main([&] { ran_on_main = handle.on_main_thread(); });
    from_worker.set_value({done.ok(), ran_on_main});
  });
  auto [ok, on_main] = from_worker.get_future().get();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(on_main);

  // On the main thread: at once, before run_on_main returns (a post would deadlock a
  // caller that waits, and would run after it).
  std::vector<int> order;
  // The inner call runs inline, so 1 is recorded before the outer task records 2.
  ASSERT_TRUE(handle.run_on_main([&] {
                  EXPECT_TRUE(handle.run_on_main([&] { order.push_back(1); }).ok());
                  order.push_back(2);
                }).ok());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A copy of the handle outlives the loop; run_on_main and exit then fail at once instead of
// blocking.
TEST(MainThread, FailsInsteadOfWaitingForAnEndedLoop) {
  TestApp app;
  auto handle = app.app();
  ASSERT_EQ(app.stop(0), 0);
  bool ran = false;
  auto done = handle.run_on_main([&] { ran = true; });
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(handle.exit(1).ok());
}

// A task queued when the loop ends is never run; its waiter must be let go, not left hanging.
TEST(MainThread, WaiterIsReleasedWhenTheLoopEndsFirst) {
  TestApp app;
  auto handle = app.app();
  // `main_busy` signals that the loop is occupied; `release_main` lets the busy task go on and
  // quit the loop.
  std::promise<void> main_busy, release_main;
  auto release = release_main.get_future().share();
  // Keep the loop busy, queue a waiter behind it, then stop the loop from inside at once.
  platform::runtime::spawn([&, release] {
    (void)handle.run_on_main([&, release] {
      main_busy.set_value();
      release.wait();
      // Quitting from inside the running task ends the loop right after it, with the waiter's task
      // still queued.
      platform::backend_of(handle).quit();
    });
  });
  main_busy.get_future().wait();
  std::promise<bool> outcome;
  std::thread waiter([&] { outcome.set_value(handle.run_on_main([] {}).ok()); });
  // Makes sure one task is queued behind the busy one before the loop is released.
  auto queued = app.backend().wait_for_queued_tasks(1);
  EXPECT_TRUE(queued.ok()) << queued.error().message;
  release_main.set_value();
  // Queued before the quit it is dropped, after it refused: it fails either way.
  EXPECT_FALSE(outcome.get_future().get());
  waiter.join();
  // The loop has already quit; stop() still joins the main thread.
  app.stop();
}

// manage() returns true only for the first value of a type and never replaces it; another type is
// stored apart.
TEST(ManagedState, OneValuePerType) {
  struct Counter {
    int value;
  };
  TestApp app;
  auto& handle = app.app();
  EXPECT_EQ(handle.try_state<Counter>(), nullptr);
  EXPECT_TRUE(handle.manage<Counter>(Counter{1}));
  EXPECT_FALSE(handle.manage<Counter>(Counter{2}));
  EXPECT_EQ(handle.state<Counter>().value, 1);
  EXPECT_TRUE(handle.manage<std::string>("other type"));
  EXPECT_EQ(handle.state<Counter>().value, 1);

  // Racing first registrations: exactly one wins, and everyone sees the winner.
  struct Slot {
    int owner;
  };
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  // Eight threads race to register; each sees a value afterwards whether it won or lost.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (handle.manage<Slot>(Slot{i})) wins.fetch_add(1);
      EXPECT_NE(handle.try_state<Slot>(), nullptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

// Asking for a type that was never managed ends the process with code 101.
TEST(ManagedState, MissingStateIsFatal) {
  TestApp app;
  EXPECT_EXIT((void)app.app().state<std::vector<double>>(), ::testing::ExitedWithCode(101), "state not managed");
}

TEST(Runtime, BlockOnRunsOnTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  platform::runtime::block_on([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, caller);
}

// The main thread waits on a promise that is never set, so only the fatal exit from the worker
// ends the child.
TEST(Runtime, BlockOnAWorkerIsFatal) {
  EXPECT_EXIT(
      {
        std::promise<void> never;
        platform::runtime::spawn([] { platform::runtime::block_on([] {}); });
        never.get_future().wait();
      },
      ::testing::ExitedWithCode(101), "block_on called on a runtime worker");
}

TEST(Runtime, BlockingTasksLeaveEveryWorkerFree) {
  // More long tasks than workers: a page request spawned meanwhile still runs.
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  std::atomic<unsigned> blocked{0};
  // Two more blocking tasks than workers: if they occupied workers, the spawned request would
  // never run.
  const unsigned long_tasks = platform::runtime::worker_count() + 2;
  for (unsigned i = 0; i < long_tasks; ++i) {
    platform::runtime::spawn_blocking([&blocked, release] {
      blocked.fetch_add(1);
      release.wait();
    });
  }
  std::promise<bool> request;
  platform::runtime::spawn([&] { request.set_value(platform::runtime::on_worker()); });
  auto answered = request.get_future();
  // The release is set before the assertion, so a failure does not leave the blocking tasks
  // hanging.
  const bool in_time = answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release_promise.set_value();
  ASSERT_TRUE(in_time) << "a worker stayed busy behind the long tasks";
  EXPECT_TRUE(answered.get());
  while (blocked.load() < long_tasks) std::this_thread::yield();
}

// With a zero timeout it returns false while the three tasks still wait, and true once all have
// ended.
TEST(Runtime, WaitingForBlockingTasksEndsWhenTheLastOneHas) {
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  for (int i = 0; i < 3; ++i) platform::runtime::spawn_blocking([release] { release.wait(); });
  EXPECT_FALSE(platform::runtime::wait_blocking_idle(std::chrono::milliseconds(0))) << "three still wait";
  release_promise.set_value();
  EXPECT_TRUE(platform::runtime::wait_blocking_idle(std::chrono::seconds(30)));
}

TEST(Runtime, CancelledTimerNeverRuns) {
  std::atomic<int> fired{0};
  std::promise<void> later_ran;
  // Cancelled before its 30 ms deadline; the 60 ms timer below ends the wait only after that
  // deadline has passed.
  auto cancelled = platform::runtime::spawn_after(std::chrono::milliseconds(30), [&] { fired.fetch_add(1); });
  auto later = platform::runtime::spawn_after(std::chrono::milliseconds(60), [&] { later_ran.set_value(); });
  cancelled->cancel();
  later_ran.get_future().wait();  // due after the cancelled one
  EXPECT_EQ(fired.load(), 0);
}

}  // namespace
