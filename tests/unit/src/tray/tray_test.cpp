// The tray as the setup step builds it, its handlers, and the page-driven changes, on the
// headless backend with the real core.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "support/app.hpp"
#include "tray/labels.hpp"
#include "tray/tray.hpp"
#include "tray/unread_icon.hpp"

namespace {

namespace tray = veltar::tray;
using platform::Json;
using platform::MenuEntryModel;
using platform::TrayIconEvent;
using Marks = std::array<bool, 3>;  // avail-0, avail-1, avail-2

constexpr int kPageHandler = 41;  // the page's listener of tray:set-availability

platform::Event page_event(const char* name, std::string payload) {
  platform::Event event;
  event.name = name;
  event.payload = std::move(payload);
  return event;
}

std::vector<std::string> texts_of(const tray::LabelSet& set) {
  return {std::string(set.open), std::string(set.online), std::string(set.busy), std::string(set.offline),
          std::string(set.quit)};
}

class TrayTest : public ::testing::Test {
 protected:
  struct Start {
    bool window = true;
    bool tray = true;
  };

  void start(Start how) {
    vessel_test::AppOptions options;
    if (how.window) options.windows = {"main"};
    options.allowed_commands = {"plugin:event|emit", "plugin:event|listen"};
    app_ = std::make_unique<vessel_test::TestApp>(std::vector<std::unique_ptr<platform::Plugin>>{}, options);
    ASSERT_TRUE(app_->started());
    if (how.tray) {
      platform::App setup(app_->app().core());
      ASSERT_TRUE(tray::setup_tray(setup).ok());
    }
  }
  void start() { start(Start{}); }

  platform::AppHandle& app() { return app_->app(); }
  platform::headless::HeadlessBackend& backend() { return app_->backend(); }

  platform::TrayModel model() {
    auto m = backend().tray(tray::tray_id);
    EXPECT_TRUE(m.has_value());
    return m.value_or(platform::TrayModel{});
  }
  // The five item texts in menu order, without the separators.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& e : model().menu)
      if (e.kind != MenuEntryModel::Kind::separator) out.push_back(e.text);
    return out;
  }
  Marks marks() {
    const auto m = model();
    return {m.menu.at(2).checked, m.menu.at(3).checked, m.menu.at(4).checked};
  }
  std::vector<std::uint8_t> pixels() {
    const auto m = model();
    return m.icon ? m.icon->rgba : std::vector<std::uint8_t>{};
  }

  // As the tray's own handlers run: on the main thread.
  void on_main(const std::function<void()>& f) { ASSERT_TRUE(app().run_on_main(f).ok()); }
  void pick(const std::string& id) {
    on_main([&] { tray::on_tray_menu_event(app(), platform::MenuEvent{id}); });
  }

  void listen_for_availability_on_page() {
    const Json args{{"event", "tray:set-availability"}, {"handler", kPageHandler}};
    ASSERT_EQ(app_->call("plugin:event|listen", args).rfind("error", 0), std::string::npos);
  }
  // The payloads the page's listener was handed, in order.
  std::vector<std::string> page_availabilities() {
    const std::string head = "window.__VESSEL__&&window.__VESSEL__.__dispatch(\"tray:set-availability\"," +
                             std::to_string(kPageHandler) + ",";
    std::vector<std::string> out;
    for (const auto& script : backend().evaluated_scripts("main")) {
      if (script.rfind(head, 0) != 0) continue;
      const auto literal = script.substr(head.size(), script.size() - head.size() - 1);
      out.push_back(Json::parse(literal).get<std::string>());
    }
    return out;
  }

  // As a refused close does: the window stays, hidden.
  void hide_main() {
    auto window = app().get_webview_window("main");
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(window->hide().ok());
  }

  vessel_test::UserFolders xdg_;
  std::unique_ptr<vessel_test::TestApp> app_;
};

TEST_F(TrayTest, AsBuiltTheMarkAloneAndTheSimplifiedChineseMenuWithOnlineChecked) {
  start();
  const auto m = model();
  EXPECT_EQ(backend().tray_ids(), std::vector<std::string>{"main-tray"});
  EXPECT_FALSE(m.menu_on_left_click);
  EXPECT_FALSE(m.tooltip.has_value());
  EXPECT_FALSE(m.title.has_value());
  ASSERT_TRUE(m.icon.has_value());
  EXPECT_EQ(m.icon->rgba, tray::unread_icon(0).rgba);

  using Kind = MenuEntryModel::Kind;
  const struct {
    Kind kind;
    const char* id;
    const char* text;
    bool checked;
  } rows[] = {
      {Kind::item, "open", "显示主窗口", false}, {Kind::separator, "", "", false},
      {Kind::check, "avail-0", "在线", true},    {Kind::check, "avail-1", "忙碌", false},
      {Kind::check, "avail-2", "离线", false},   {Kind::separator, "", "", false},
      {Kind::item, "quit", "退出", false},
  };
  ASSERT_EQ(m.menu.size(), std::size(rows));
  for (std::size_t i = 0; i < m.menu.size(); ++i) {
    EXPECT_EQ(m.menu[i].kind, rows[i].kind) << i;
    EXPECT_EQ(m.menu[i].id, rows[i].id) << i;
    EXPECT_EQ(m.menu[i].text, rows[i].text) << i;
    EXPECT_EQ(m.menu[i].checked, rows[i].checked) << i;
    EXPECT_TRUE(m.menu[i].enabled) << i;
  }
  EXPECT_NE(app().try_state<tray::TrayState>(), nullptr);
}

TEST_F(TrayTest, BuilderCarriesOnlyTheId) {
  const auto builder = tray::new_tray_builder();
  EXPECT_EQ(builder.id(), "main-tray");
  EXPECT_FALSE(builder.menu().has_value());
  EXPECT_FALSE(builder.icon().has_value());
  EXPECT_FALSE(builder.tooltip().has_value());
  EXPECT_FALSE(builder.title().has_value());
  EXPECT_TRUE(builder.menu_on_left_click());
}

TEST_F(TrayTest, AFailedTrayIconEndsTheStepBeforeAnyStateOrListener) {
  start(Start{.window = true, .tray = false});
  backend().fail("tray_create", "no tray host");
  platform::App setup(app().core());
  const auto outcome = tray::setup_tray(setup);
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().message.find("no tray host"), std::string::npos);
  EXPECT_EQ(app().try_state<tray::TrayState>(), nullptr);
}

TEST_F(TrayTest, UnreadPayloadsPickTheirBadge) {
  start();
  const struct {
    const char* payload;
    std::size_t image;
  } cases[] = {
      {"0", 0},    {"1", 1},   {"9", 9},    {"10", 10}, {"123", 10}, {"18446744073709551615", 10},
      {"+7", 7},   {" 7 ", 7}, {"-3", 0},   {"3.5", 0}, {"\"5\"", 0}, {"", 0}, {"18446744073709551616", 0},
  };
  const auto badge_4 = tray::unread_icon(4).rgba;
  for (const auto& c : cases) {
    // From this thread, which is not the main one, as from the page's workers.
    tray::on_unread_changed(app(), page_event("app:unread", "4"));
    ASSERT_EQ(pixels(), badge_4);
    tray::on_unread_changed(app(), page_event("app:unread", c.payload));
    EXPECT_EQ(pixels(), tray::unread_icon(c.image).rgba) << "payload [" << c.payload << "]";
  }
  EXPECT_TRUE(backend().off_main_calls().empty());
}

TEST_F(TrayTest, AvailabilityPayloadsSetTheMarksAndNoText) {
  start();
  const struct {
    const char* payload;
    Marks marks;
  } cases[] = {
      {"1", {false, true, false}},        {"0", {true, false, false}},  {"2", {false, false, true}},
      {" 1 ", {false, true, false}},      {"-1", {false, false, false}}, {"3", {false, false, false}},
      {"2147483647", {false, false, false}}, {"2147483648", {true, false, false}},
      {"\"1\"", {true, false, false}},    {"busy", {true, false, false}},
  };
  const auto before = texts();
  for (const auto& c : cases) {
    const bool any = c.marks[0] || c.marks[1] || c.marks[2];
    tray::set_availability_marks(app(), any ? 7 : 0);  // start from a state the case must change
    tray::on_availability_changed(app(), page_event("app:availability", c.payload));
    EXPECT_EQ(marks(), c.marks) << "payload [" << c.payload << "]";
  }
  EXPECT_EQ(texts(), before);
}

TEST_F(TrayTest, LangPayloadsRelabelAndLeaveTheMarks) {
  start();
  tray::set_availability_marks(app(), 1);
  const struct {
    const char* payload;
    const char* set;
  } cases[] = {
      {"\"ja\"", "ja"}, {"ja", "ja"}, {"\"de\"", "de"}, {"\"xx\"", "zh-CN"}, {"\"zh-TW\"", "zh-TW"},
      {"zh-CN", "zh-CN"}, {"\"en\"", "en"}, {"\"en-US\"", "zh-CN"}, {"\"fr\"", "fr"}, {"\"EN\"", "zh-CN"},
      {"\"ko\"", "ko"}, {"\" en\"", "zh-CN"},
  };
  for (const auto& c : cases) {
    tray::on_lang_changed(app(), page_event("app:lang", c.payload));
    EXPECT_EQ(texts(), texts_of(tray::labels_for(c.set))) << "payload [" << c.payload << "]";
    EXPECT_EQ(marks(), (Marks{false, true, false}));
  }
  EXPECT_EQ(texts_of(tray::labels_for("ja")),
            (std::vector<std::string>{"ウィンドウを表示", "オンライン", "取り込み中", "オフライン", "終了"}));
}

// The three listeners, reached the way the page reaches them.
TEST_F(TrayTest, PageEventsReachTheTrayThroughTheListeners) {
  start();
  const auto emit = [&](const char* name, const char* stringified) {
    EXPECT_EQ(app_->call("plugin:event|emit", Json{{"event", name}, {"payload", stringified}}), "null");
  };
  emit("app:lang", "\"ja\"");
  emit("app:unread", "3");
  emit("app:availability", "2");
  const auto want_pixels = tray::unread_icon(3).rgba;
  const auto want_texts = texts_of(tray::labels_for("ja"));
  // The listeners run on workers after the replies: wait for the tray to show all three.
  (void)backend().wait_until("the tray to show the page's language, count and availability", [&] {
    return texts() == want_texts && pixels() == want_pixels && marks() == Marks{false, false, true};
  });
  EXPECT_EQ(texts(), want_texts);
  EXPECT_EQ(pixels(), want_pixels);
  EXPECT_EQ(marks(), (Marks{false, false, true}));
}

TEST_F(TrayTest, PickingBusyTellsThePageAndMarksOnlyBusyAtOnce) {
  start();
  listen_for_availability_on_page();
  ASSERT_TRUE(backend().click_menu("main-tray", "avail-1"));
  EXPECT_EQ(page_availabilities(), std::vector<std::string>{"1"});
  EXPECT_EQ(marks(), (Marks{false, true, false}));
}

TEST_F(TrayTest, AvailabilityIdsAreReadAfterEveryPrefix) {
  start();
  listen_for_availability_on_page();
  const struct {
    const char* id;
    const char* sent;
    Marks marks;
  } cases[] = {
      {"avail-", "0", {true, false, false}},        {"avail-x", "0", {true, false, false}},
      {"avail-5", "5", {false, false, false}},      {"avail-avail-1", "1", {false, true, false}},
      {"avail-avail-2", "2", {false, false, true}}, {"avail--1", "-1", {false, false, false}},
      {"avail-0", "0", {true, false, false}},
  };
  std::vector<std::string> sent;
  for (const auto& c : cases) {
    tray::set_availability_marks(app(), c.marks[1] ? 2 : 1);  // a state the pick must change
    pick(c.id);
    sent.push_back(c.sent);
    EXPECT_EQ(marks(), c.marks) << c.id;
  }
  EXPECT_EQ(page_availabilities(), sent);
}

TEST_F(TrayTest, IdsThatAreNotExactlyOursDoNothing) {
  start();
  listen_for_availability_on_page();
  hide_main();
  for (const char* id : {"OPEN", "Quit", "open ", " quit", "", "avail", "Avail-1", "xavail-1"}) pick(id);
  EXPECT_FALSE(backend().window("main")->visible);
  EXPECT_TRUE(backend().evaluated_scripts("main").empty());
  EXPECT_EQ(marks(), (Marks{true, false, false}));
  EXPECT_TRUE(backend().running());
  EXPECT_FALSE(backend().quit_requested());
}

TEST_F(TrayTest, OpenBringsTheHiddenMinimisedWindowToTheFront) {
  start();
  hide_main();
  ASSERT_TRUE(backend().set_minimized("main", true));
  ASSERT_TRUE(backend().click_menu("main-tray", "open"));
  const auto w = backend().window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
}

TEST_F(TrayTest, QuitClearsTheSignInKeysWaitsThenEndsWithZero) {
  start();
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(backend().click_menu("main-tray", "quit"));
  // The handler holds the main thread for its pause before it asks for the end.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(200));
  EXPECT_EQ(app_->wait(), 0);
  const auto scripts = backend().evaluated_scripts("main");
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "try{['token','role','user_name','user_id','tenant_name','work_lang'].forEach(k=>localStorage."
            "removeItem(k))}catch(e){}");
  EXPECT_EQ(scripts[0].size(), 118u);
  EXPECT_TRUE(backend().tray_ids().empty());  // removed by the clean-up at exit
}

TEST_F(TrayTest, QuitWithoutTheWindowStillEndsWithZero) {
  start(Start{.window = false, .tray = true});
  ASSERT_TRUE(backend().click_menu("main-tray", "quit"));
  EXPECT_EQ(app_->wait(), 0);
  EXPECT_TRUE(backend().evaluated_scripts("main").empty());
}

TEST_F(TrayTest, QuitAfterTheLoopIsGoneCleansUpAndEndsTheProcessWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start(Start{.window = true, .tray = false});
        (void)app_->stop(3);
        tray::on_tray_menu_event(app(), platform::MenuEvent{"quit"});
        std::_Exit(7);  // not reached when the fallback works
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(TrayTest, OnlyALeftButtonReleaseShowsTheWindow) {
  start();
  using Kind = TrayIconEvent::Kind;
  using platform::ButtonState;
  using platform::MouseButton;
  const struct {
    Kind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  } cases[] = {
      {Kind::click, MouseButton::left, ButtonState::up, true},
      {Kind::click, MouseButton::left, ButtonState::down, false},
      {Kind::click, MouseButton::right, ButtonState::up, false},
      {Kind::click, MouseButton::right, ButtonState::down, false},
      {Kind::click, MouseButton::middle, ButtonState::up, false},
      {Kind::double_click, MouseButton::left, ButtonState::up, false},
      {Kind::enter, MouseButton::left, ButtonState::up, false},
      {Kind::move, MouseButton::left, ButtonState::up, false},
      {Kind::leave, MouseButton::left, ButtonState::up, false},
  };
  for (const auto& c : cases) {
    hide_main();
    ASSERT_TRUE(backend().set_minimized("main", true));
    TrayIconEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.state = c.state;
    event.id = "main-tray";
    ASSERT_TRUE(backend().tray_event("main-tray", event));
    const auto w = backend().window("main");
    EXPECT_EQ(w->visible, c.shows) << static_cast<int>(c.kind) << " " << static_cast<int>(c.button);
    EXPECT_EQ(!w->minimized && w->focused, c.shows);
  }
}

TEST_F(TrayTest, WithoutTrayStateTheUpdatesDoNothingButOpenAndQuitWork) {
  start(Start{.window = true, .tray = false});
  const auto before = backend().calls().size();
  tray::on_unread_changed(app(), page_event("app:unread", "5"));
  tray::on_availability_changed(app(), page_event("app:availability", "1"));
  tray::on_lang_changed(app(), page_event("app:lang", "\"en\""));
  tray::set_availability_marks(app(), 2);
  pick("avail-2");
  auto calls = backend().calls();
  calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("tray", 0) == 0; }), 0);

  hide_main();
  pick("open");
  EXPECT_TRUE(backend().window("main")->visible);
  pick("quit");
  EXPECT_EQ(app_->wait(), 0);
}

// Page updates from workers and menu picks on the main thread, all at once. Each change is
// whole: a task on the main thread, which runs only between changes, never sees the texts
// of two label sets, two marks at once, or no image; and nothing deadlocks.
TEST_F(TrayTest, ChangesFromWorkersAndMenuPicksNeverInterleave) {
  start();
  std::vector<std::vector<std::string>> label_sets;
  for (const char* code : {"en", "ar", "es", "ja", "ko", "ru", "fr", "de", "zh-TW", "zh-CN"})
    label_sets.push_back(texts_of(tray::labels_for(code)));
  const char* langs[] = {"\"en\"", "\"ja\"", "\"zh-TW\"", "\"de\"", "\"ru\"", "\"xx\""};

  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, looks{0};
  std::thread observer([&] {
    while (!done.load()) {
      (void)app().run_on_main([&] {
        const auto m = *backend().tray(tray::tray_id);
        std::vector<std::string> t;
        int checked = 0;
        for (const auto& e : m.menu) {
          if (e.kind != MenuEntryModel::Kind::separator) t.push_back(e.text);
          if (e.kind == MenuEntryModel::Kind::check && e.checked) ++checked;
        }
        if (std::find(label_sets.begin(), label_sets.end(), t) == label_sets.end()) ++torn;
        if (checked > 1) ++torn;
        if (!m.icon || m.icon->rgba.size() != 65536u) ++torn;
        ++looks;
      });
    }
  });

  constexpr int kRounds = 60;
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        tray::on_lang_changed(app(), page_event("app:lang", langs[(i + w) % std::size(langs)]));
        tray::on_availability_changed(app(), page_event("app:availability", std::to_string((i + w) % 4)));
        tray::on_unread_changed(app(), page_event("app:unread", std::to_string((i * 7 + w) % 13)));
      }
    });
  }
  // And through the page, whose events the framework delivers one at a time on workers.
  std::thread page([&] {
    std::vector<std::future<platform::IpcResponse>> replies;
    const platform::PageOrigin local{platform::ExecutionContext::local, "vessel://localhost/index.html"};
    for (int i = 0; i < kRounds; ++i) {
      const auto send = [&](const char* name, std::string stringified) {
        replies.push_back(backend().invoke("main", "main", local, "plugin:event|emit",
                                           Json{{"event", name}, {"payload", stringified}}.dump()));
      };
      send("app:lang", langs[i % std::size(langs)]);
      send("app:availability", std::to_string(i % 3));
      send("app:unread", std::to_string(i % 12));
    }
    for (auto& r : replies) EXPECT_TRUE(r.get().ok);
  });
  for (int i = 0; i < 3 * kRounds; ++i) {
    ASSERT_TRUE(backend().click_menu("main-tray", "avail-" + std::to_string(i % 3)));
  }
  for (auto& w : workers) w.join();
  page.join();
  done.store(true);
  observer.join();

  EXPECT_EQ(torn.load(), 0) << "of " << looks.load() << " looks";
  // A page emit answers once it is queued; the bus may still be delivering the last ones.
  // Events are delivered in order, so a marker's listener runs after all of them.
  std::promise<void> drained;
  const auto marker = app().listen_any("test:drained", [&](const platform::Event&) { drained.set_value(); });
  const platform::PageOrigin local{platform::ExecutionContext::local, "vessel://localhost/index.html"};
  ASSERT_TRUE(backend()
                  .invoke("main", "main", local, "plugin:event|emit", Json{{"event", "test:drained"}}.dump())
                  .get()
                  .ok);
  ASSERT_EQ(drained.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  app().unlisten(marker);
  // Settled afterwards: the last change wins whole.
  tray::on_lang_changed(app(), page_event("app:lang", "\"fr\""));
  EXPECT_EQ(texts(), texts_of(tray::labels_for("fr")));
  EXPECT_TRUE(backend().off_main_calls().empty());
}

}  // namespace
