// Registration on the main thread, handler calls, and presses racing shortcut changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>

#include "platform/plugins/global_shortcut.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;
using namespace std::chrono_literals;

Shortcut accel(const char* text) { return parse_accelerator(text).value(); }

struct Calls {
  std::mutex mutex;
  std::vector<std::pair<std::string, ShortcutState>> seen;
  std::atomic<int> off_main{0};
  ShortcutHandler handler() {
    return [this](AppHandle& app, const Shortcut& shortcut, ShortcutState state) {
      if (!app.on_main_thread() && state == ShortcutState::pressed) ++off_main;
      std::lock_guard lock(mutex);
      seen.emplace_back(shortcut.code, state);
    };
  }
};

class GlobalShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override { app = std::make_unique<TestApp>(plugins(make_global_shortcut_plugin())); }
  void TearDown() override { app->stop(); }
  GlobalShortcuts& shortcuts() { return global_shortcuts(app->app()); }

  UserFolders xdg;
  std::unique_ptr<TestApp> app;
};

TEST_F(GlobalShortcutTest, ARegisteredShortcutsPressAndReleaseReachItsHandler) {
  Calls calls;
  const Shortcut k = accel("CmdOrCtrl+Shift+K");
  // From a thread other than the main one: the system call still happens on the main thread.
  auto registered = std::async(std::launch::async, [&] { return shortcuts().register_shortcut(k, calls.handler()); });
  ASSERT_TRUE(registered.get().ok());
  EXPECT_TRUE(app->backend().off_main_calls().empty());
  EXPECT_TRUE(shortcuts().is_registered(k));
  EXPECT_TRUE(app->backend().is_registered(k));

  EXPECT_TRUE(app->backend().press(k));
  EXPECT_TRUE(app->backend().release(k));
  std::lock_guard lock(calls.mutex);
  ASSERT_EQ(calls.seen.size(), 2u);
  EXPECT_EQ(calls.seen[0], std::make_pair(std::string("KeyK"), ShortcutState::pressed));
  EXPECT_EQ(calls.seen[1], std::make_pair(std::string("KeyK"), ShortcutState::released));
  EXPECT_EQ(calls.off_main, 0);
}

TEST_F(GlobalShortcutTest, ACombinationHeldElsewhereIsNotRecorded) {
  Calls calls;
  const Shortcut k = accel("Ctrl+Shift+K");
  app->backend().set_taken(k);
  EXPECT_FALSE(shortcuts().register_shortcut(k, calls.handler()).ok());
  EXPECT_FALSE(shortcuts().is_registered(k));
  app->backend().set_taken(k, false);
  EXPECT_TRUE(shortcuts().register_shortcut(k, calls.handler()).ok());
  EXPECT_FALSE(shortcuts().register_shortcut(k, calls.handler()).ok()) << "twice";
}

TEST_F(GlobalShortcutTest, UnregisterAllEmptiesTheTableAndTheSystemsGrabs) {
  Calls calls;
  const Shortcut a = accel("Ctrl+A"), b = accel("Alt+B");
  ASSERT_TRUE(shortcuts().register_shortcut(a, calls.handler()).ok());
  ASSERT_TRUE(shortcuts().register_shortcut(b, calls.handler()).ok());
  EXPECT_TRUE(shortcuts().unregister_all().ok());
  EXPECT_FALSE(shortcuts().is_registered(a));
  EXPECT_FALSE(shortcuts().is_registered(b));
  EXPECT_TRUE(app->backend().registered_hotkeys().empty());
  EXPECT_FALSE(app->backend().press(a));

  // A failing release still empties the table.
  ASSERT_TRUE(shortcuts().register_shortcut(a, calls.handler()).ok());
  app->backend().fail("hotkey_unregister");
  EXPECT_FALSE(shortcuts().unregister_all().ok());
  EXPECT_FALSE(shortcuts().is_registered(a));
  app->backend().clear_failure("hotkey_unregister");
}

// The handler runs on the main thread while another thread keeps changing the shortcut and
// waits for that thread each time; the handler itself changes a second shortcut. With the
// table locked across a wait for the main thread this hangs.
TEST_F(GlobalShortcutTest, PressesDuringChangesDoNotDeadlock) {
  const Shortcut k = accel("Ctrl+Shift+K"), other = accel("Alt+J");
  std::atomic<int> presses{0};
  ShortcutHandler handler = [&](AppHandle& app, const Shortcut&, ShortcutState state) {
    if (state != ShortcutState::pressed) return;
    ++presses;
    auto& table = global_shortcuts(app);
    if (table.is_registered(other)) {
      (void)table.unregister(other);
    } else {
      (void)table.register_shortcut(other, [](AppHandle&, const Shortcut&, ShortcutState) {});
    }
  };

  auto race = std::async(std::launch::async, [&] {
    std::atomic<bool> done{false};
    auto presser = std::async(std::launch::async, [&] {
      while (!done) {
        app->backend().press(k);
        app->backend().release(k);
      }
    });
    for (int i = 0; i < 300; ++i) {
      (void)shortcuts().register_shortcut(k, handler);
      (void)shortcuts().unregister(k);
      (void)shortcuts().register_shortcut(k, handler);
      (void)shortcuts().unregister_all();
    }
    done = true;
    presser.get();
  });
  if (race.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "shortcut changes and presses deadlocked";
    std::abort();  // the stuck threads cannot be joined
  }
  race.get();
  EXPECT_TRUE(app->backend().off_main_calls().empty());
}

// The worst order made certain: a press is queued on the main thread before a change that
// waits for the main thread. The press's handler lookup must not need anything the change
// holds while it waits.
TEST_F(GlobalShortcutTest, APressQueuedAheadOfAChangeDoesNotDeadlock) {
  const Shortcut k = accel("Ctrl+Shift+K"), other = accel("Alt+J");
  auto nothing = [](AppHandle&, const Shortcut&, ShortcutState) {};
  struct Change {
    const char* name;
    std::function<Result<void>(GlobalShortcuts&)> run;
  };
  const std::vector<Change> changes = {
      {"register", [&](GlobalShortcuts& s) { return s.register_shortcut(other, nothing); }},
      {"unregister", [&](GlobalShortcuts& s) { return s.unregister(other); }},
      {"unregister_all", [&](GlobalShortcuts& s) { return s.unregister_all(); }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    std::atomic<int> presses{0};
    ASSERT_TRUE(shortcuts().register_shortcut(k, [&](AppHandle&, const Shortcut&, ShortcutState) { ++presses; }).ok());

    auto steps = std::async(std::launch::async, [&] {
      std::promise<void> busy, release;
      auto release_future = release.get_future().share();
      auto blocker = std::async(std::launch::async, [&] {
        (void)app->app().run_on_main([&] {
          busy.set_value();
          release_future.wait();
        });
      });
      busy.get_future().wait();  // the main thread is held
      auto press = std::async(std::launch::async, [&] { app->backend().press(k); });
      std::this_thread::sleep_for(50ms);  // lets the press get into the queue first
      auto changed = std::async(std::launch::async, [&] { (void)change.run(shortcuts()); });
      std::this_thread::sleep_for(50ms);  // and the change behind it, waiting
      release.set_value();
      blocker.get();
      press.get();
      changed.get();
    });
    if (steps.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "a press queued ahead of a shortcut change deadlocked";
      std::abort();  // the stuck threads cannot be joined
    }
    steps.get();
    EXPECT_EQ(presses, 1);
    (void)shortcuts().unregister_all();
  }
}

TEST(GlobalShortcutWithoutPluginTest, TheStateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UserFolders xdg;
  EXPECT_EXIT(
      {
        TestApp app({}, AppOptions{});
        (void)global_shortcuts(app.app());
      },
      ::testing::ExitedWithCode(101), "the global-shortcut plugin is not registered");
}

}  // namespace
