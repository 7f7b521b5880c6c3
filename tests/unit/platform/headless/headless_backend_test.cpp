#include "platform/headless/headless_backend.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace platform;
using platform::headless::HeadlessBackend;

namespace {

// Records what the backend reports and answers bridge calls from a thread of its own, as the
// core answers from a worker.
class RecordingHost : public BackendHost {
 public:
  explicit RecordingHost(HeadlessBackend& backend) : backend_(backend) {}
  void on_ipc(IpcRequest request, std::function<void(IpcResponse)> reply) override {
    ipc_on_main = backend_.is_main_thread();
    if (drop_replies) return;
    std::thread([request = std::move(request), reply = std::move(reply)] {
      reply(IpcResponse{true, request.window_label + "|" + request.origin.url + "|" + request.command + "|" +
                                  request.body});
    }).detach();
  }
  PageResponse on_asset_request(std::string_view) override { return {}; }
  void on_window_event(std::string_view label, WindowEvent& event) override {
    std::lock_guard lock(mu);
    window_events.emplace_back(label, event.kind);
    if (event.kind == WindowEventKind::close_requested && prevent_close) event.prevent_close();
  }
  void on_page_load(std::string_view) override {}
  void on_menu_event(std::string_view, std::string_view item) override { menu_items.emplace_back(item); }
  void on_tray_event(std::string_view, const TrayIconEvent&) override {}
  void on_hotkey(std::uint64_t id, bool pressed) override {
    hotkeys.emplace_back(id, pressed);
    hotkey_on_main = backend_.is_main_thread();
  }
  void on_notice_clicked() override {
    ++notice_clicks;
    notice_click_on_main = backend_.is_main_thread();
  }

  HeadlessBackend& backend_;
  std::mutex mu;
  std::vector<std::pair<std::string, WindowEventKind>> window_events;
  std::vector<std::string> menu_items;
  std::vector<std::pair<std::uint64_t, bool>> hotkeys;
  std::atomic<int> notice_clicks{0};
  std::atomic<bool> ipc_on_main{false}, hotkey_on_main{false}, notice_click_on_main{false};
  bool prevent_close = false;
  bool drop_replies = false;
};

// A backend whose loop runs on a thread of its own, as the core's main thread would.
class LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::promise<void> ready;
    loop_ = std::thread([&] {
      ASSERT_TRUE(backend.init(host, context, AppPaths{}).ok());
      WindowSpec spec;
      spec.label = "main";
      spec.min_width = 1280;
      spec.min_height = 720;
      ASSERT_TRUE(backend.create_window(spec).ok());
      ready.set_value();
      backend.run();
    });
    ready.get_future().wait();
  }
  void TearDown() override {
    backend.quit();
    loop_.join();
  }

  HeadlessBackend backend;
  RecordingHost host{backend};
  Context context;
  std::thread loop_;
};

}  // namespace

TEST(HeadlessLoop, RunsPostedTasksInOrderOnItsThreadUntilQuit) {
  HeadlessBackend backend;
  std::vector<int> order;
  std::atomic<bool> all_on_main{true};
  std::thread::id loop_thread;
  std::thread loop([&] {
    loop_thread = std::this_thread::get_id();
    backend.run();
  });
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(backend.post([&, i] {
      order.push_back(i);
      if (!backend.is_main_thread()) all_on_main = false;
    }));
  EXPECT_TRUE(backend.post([&] { backend.quit(); }));
  loop.join();
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_TRUE(all_on_main);
  EXPECT_FALSE(backend.is_main_thread());
}

TEST(HeadlessLoop, PostAfterQuitFailsAndQueuedTasksNeverRun) {
  HeadlessBackend backend;
  bool ran_late = false;
  auto kept = std::make_shared<int>(0);
  ASSERT_TRUE(backend.post([&] { backend.quit(); }));
  ASSERT_TRUE(backend.post([&, kept] { ran_late = true; }));
  backend.run();
  EXPECT_FALSE(ran_late);
  EXPECT_EQ(kept.use_count(), 1) << "a task left at quit must be released";
  EXPECT_FALSE(backend.post([] {}));
}

// The scripted answers come through the dialogs' completion callbacks, at once.
template <class T>
struct Answered {
  std::optional<Result<T>> result;
  platform::Backend::Completion<T> callback() {
    return [this](Result<T> r) { result.emplace(std::move(r)); };
  }
};

TEST(HeadlessDialogs, AnswersInScriptedOrderAndFailsWhenNoneIsLeft) {
  HeadlessBackend backend;  // its constructing thread is the main thread until init
  backend.push_save_answer("/tmp/a.txt");
  backend.push_save_answer(std::nullopt);
  SaveDialogOptions options;
  options.default_path = "report.pdf";

  Answered<std::optional<std::string>> first, cancelled, none_left;
  backend.dialog_save(options, first.callback());
  ASSERT_TRUE(first.result && first.result->ok());
  EXPECT_EQ(**first.result, std::optional<std::string>("/tmp/a.txt"));
  backend.dialog_save({}, cancelled.callback());
  ASSERT_TRUE(cancelled.result && cancelled.result->ok());
  EXPECT_EQ(**cancelled.result, std::nullopt);
  backend.dialog_save({}, none_left.callback());
  ASSERT_TRUE(none_left.result);
  EXPECT_FALSE(none_left.result->ok());

  backend.push_message_answer(true);
  Answered<bool> confirmed;
  backend.dialog_message({"Delete?", std::nullopt, MessageKind::warning, true}, confirmed.callback());
  ASSERT_TRUE(confirmed.result && confirmed.result->ok());
  EXPECT_TRUE(**confirmed.result);

  ASSERT_EQ(backend.save_dialogs().size(), 3u);
  EXPECT_EQ(backend.save_dialogs()[0].default_path, std::optional<std::string>("report.pdf"));
  EXPECT_EQ(backend.message_dialogs().at(0).message, "Delete?");
}

TEST_F(LoopFixture, BridgeCallsReachTheHostOnTheLoopAndResolveWithItsReply) {
  auto answer = backend.invoke("main", "main", PageOrigin{ExecutionContext::remote, "http://127.0.0.1:8080"},
                               "plugin:app|version", "{}");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto response = answer.get();
  EXPECT_TRUE(response.ok);
  EXPECT_EQ(response.body, "main|http://127.0.0.1:8080|plugin:app|version|{}");
  EXPECT_TRUE(host.ipc_on_main);
  EXPECT_EQ(backend.duplicate_replies(), 0u);
}

TEST_F(LoopFixture, ACallWhoseReplyTheHostDropsStillResolves) {
  host.drop_replies = true;
  auto answer = backend.invoke("main", "main", PageOrigin{}, "plugin:app|version", "{}");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answer.get().ok);
}

TEST_F(LoopFixture, ACloseRequestClosesOnlyWhenNoListenerPreventsIt) {
  host.prevent_close = true;
  EXPECT_FALSE(backend.request_close("main"));
  EXPECT_TRUE(backend.window("main").has_value());

  host.prevent_close = false;
  EXPECT_TRUE(backend.request_close("main"));
  EXPECT_FALSE(backend.window("main").has_value());
  std::lock_guard lock(host.mu);
  ASSERT_EQ(host.window_events.size(), 3u);
  EXPECT_EQ(host.window_events.back().second, WindowEventKind::destroyed);
}

TEST_F(LoopFixture, InjectedFailuresAndOffMainCallsAreErrors) {
  backend.fail("window_show", "no display");
  Result<void> shown = Error("not run");
  Result<void> unminimised = Error("not run");
  std::promise<void> done;
  backend.post([&] {
    shown = backend.window_show("main");
    unminimised = backend.window_unminimize("main");
    done.set_value();
  });
  done.get_future().wait();
  ASSERT_FALSE(shown.ok());
  EXPECT_EQ(shown.error().message, "no display");
  EXPECT_TRUE(unminimised.ok());

  EXPECT_FALSE(backend.window_hide("main").ok()) << "called from the test thread, not the loop";
  EXPECT_EQ(backend.off_main_calls(), std::vector<std::string>{"window_hide main"});
}

TEST_F(LoopFixture, PlacementKeepsTheMinimumSize) {
  WindowPlacement small{10, 20, 800, 600};
  small.has_position = true;
  std::promise<void> done;
  backend.post([&] {
    (void)backend.window_apply_placement("main", small);
    done.set_value();
  });
  done.get_future().wait();
  auto window = backend.window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->placement.width, 1280);
  EXPECT_EQ(window->placement.height, 720);
  EXPECT_EQ(window->placement.x, 10);
}

TEST_F(LoopFixture, HotKeysTakenElsewhereFailAndPressesReachTheHostOnTheLoop) {
  Shortcut taken{false, true, false, false, "KeyK"};
  Shortcut free{true, true, false, false, "KeyJ"};
  backend.set_taken(taken);
  Result<void> first = Error("not run"), second = Error("not run");
  std::promise<void> done;
  backend.post([&] {
    first = backend.hotkey_register(taken);
    second = backend.hotkey_register(free);
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_FALSE(first.ok());
  EXPECT_TRUE(second.ok());

  EXPECT_FALSE(backend.press(taken));
  EXPECT_TRUE(backend.press(free));
  EXPECT_TRUE(backend.release(free));
  ASSERT_EQ(host.hotkeys.size(), 2u);
  EXPECT_EQ(host.hotkeys[0], std::make_pair(free.id(), true));
  EXPECT_EQ(host.hotkeys[1], std::make_pair(free.id(), false));
  EXPECT_TRUE(host.hotkey_on_main);
}

TEST_F(LoopFixture, MenuPicksOfDisabledOrMissingItemsNeverReachTheHost) {
  TrayModel model;
  model.id = "main";
  model.menu = {{1, MenuEntryModel::Kind::item, "show", "Show", true, false},
                {2, MenuEntryModel::Kind::item, "quit", "Quit", false, false}};
  std::promise<void> done;
  backend.post([&] {
    (void)backend.tray_create(model);
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(backend.click_menu("main", "show"));
  EXPECT_FALSE(backend.click_menu("main", "quit"));
  EXPECT_FALSE(backend.click_menu("main", "missing"));
  EXPECT_EQ(host.menu_items, std::vector<std::string>{"show"});
}

TEST_F(LoopFixture, OnlyAShownNoticeCanBeClickedAndTheClickReachesTheHostOnTheLoop) {
  EXPECT_FALSE(backend.click_notification(0));
  std::promise<void> done;
  backend.post([&] {
    (void)backend.notify("New message", "Hello");
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_FALSE(backend.click_notification(1));
  EXPECT_EQ(host.notice_clicks, 0);
  EXPECT_TRUE(backend.click_notification(0));
  EXPECT_EQ(host.notice_clicks, 1);
  EXPECT_TRUE(host.notice_click_on_main);
}

// The waits return as soon as what they wait for happened, whichever thread made it happen.
TEST_F(LoopFixture, WaitsReturnOnceTheLoopDidWhatTheyWaitFor) {
  TrayModel model;
  model.id = "main";
  const struct {
    const char* name;
    std::function<Result<void>(HeadlessBackend&)> wait;
  } cases[] = {
      {"calls", [](HeadlessBackend& b) { return b.wait_for_calls("webview_eval", 3); }},
      {"calls of one window", [](HeadlessBackend& b) { return b.wait_for_calls("webview_eval main", 3); }},
      {"scripts", [](HeadlessBackend& b) { return b.wait_for_scripts("main", 3); }},
      {"tray updates", [](HeadlessBackend& b) { return b.wait_for_tray_updates("main", 2); }},
      {"notices", [](HeadlessBackend& b) { return b.wait_for_notifications(1); }},
      {"idle", [](HeadlessBackend& b) { return b.wait_until_idle(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.post([&] {
      for (int i = 0; i < 3; ++i) (void)backend.webview_eval("main", "x()");
      (void)backend.tray_create(model);
      (void)backend.tray_update(model);
      (void)backend.tray_update(model);
      (void)backend.notify("t", "b");
    });
    // From another thread, as the core's workers post: the wait must not miss it.
    auto late = std::async(std::launch::async, [&] { backend.post([&] { (void)backend.webview_eval("main", "y()"); }); });
    auto waited = c.wait(backend);
    EXPECT_TRUE(waited.ok()) << waited.error().message;
    late.get();
    ASSERT_TRUE(backend.wait_until_idle().ok());
  }
  EXPECT_GE(backend.call_count("webview_eval"), 24u);
  EXPECT_EQ(backend.call_count("webview_eval main"), backend.call_count("webview_eval"));
  EXPECT_EQ(backend.call_count("webview"), 0u) << "a name is matched whole";
}

TEST_F(LoopFixture, AWaitThatRunsOutSaysWhatItWaitedForAndWhatTheBackendSaw) {
  backend.post([&] { (void)backend.webview_eval("main", "x()"); });
  ASSERT_TRUE(backend.wait_for_calls("webview_eval", 1).ok());
  const struct {
    const char* name;
    Result<void> waited;
    const char* says;
  } cases[] = {
      {"calls", backend.wait_for_calls("tray_update", 1, std::chrono::milliseconds(30)), "1 call(s) of tray_update"},
      {"scripts", backend.wait_for_scripts("main", 2, std::chrono::milliseconds(30)), "2 script(s) in webview main"},
      {"notices", backend.wait_for_notifications(1, std::chrono::milliseconds(30)), "1 notice(s)"},
      {"anything", backend.wait_until("the moon", [] { return false; }, std::chrono::milliseconds(30)), "the moon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.waited.ok());
    const std::string& message = c.waited.error().message;
    EXPECT_NE(message.find(std::string("waited 30 ms for ") + c.says), std::string::npos) << message;
    EXPECT_NE(message.find("last calls: "), std::string::npos) << message;
    EXPECT_NE(message.find("webview_eval main"), std::string::npos) << message;
  }
}

TEST_F(LoopFixture, IdleWaitsForTheTaskThatIsRunning) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> finished{false};
  std::promise<void> started;
  backend.post([&] {
    started.set_value();
    released.wait();
    finished = true;
  });
  started.get_future().wait();
  EXPECT_FALSE(backend.wait_until_idle(std::chrono::milliseconds(30)).ok()) << "a task is still running";
  release.set_value();
  ASSERT_TRUE(backend.wait_until_idle().ok());
  EXPECT_TRUE(finished);
}

TEST_F(LoopFixture, QueuedTasksAreCountedWhileTheLoopIsHeld) {
  std::promise<void> release, started;
  auto released = release.get_future().share();
  backend.post([&] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  EXPECT_EQ(backend.queued_tasks(), 0u);
  auto a = std::async(std::launch::async, [&] { backend.post([] {}); });
  auto b = std::async(std::launch::async, [&] { backend.post([] {}); });
  auto queued = backend.wait_for_queued_tasks(2);
  EXPECT_TRUE(queued.ok()) << queued.error().message;
  EXPECT_EQ(backend.queued_tasks(), 2u);
  a.get();
  b.get();
  release.set_value();
  ASSERT_TRUE(backend.wait_until_idle().ok());
  EXPECT_EQ(backend.queued_tasks(), 0u);
}
