// The tray as the core keeps it: item changes reach the backend as whole models, menu picks
// and icon clicks reach their handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/app.hpp"

namespace {

using vessel_test::TestApp;

// Handles the test keeps so it can change items from any thread after the tray is built.
struct Tray {
  platform::MenuItem show;
  platform::CheckMenuItem online, busy;
  platform::Separator line;
  platform::TrayIcon icon;
};

// The menu order is show, separator, online, busy, which gives the model indices 0 to 3 used
// below. journal and mutex are passed together; the handlers copy both pointers.
Tray build_tray(platform::AppHandle& app, std::vector<std::string>* journal = nullptr, std::mutex* mutex = nullptr) {
  Tray t;
  t.show = *app.new_menu_item("show", "Show", true);
  t.online = *app.new_check_menu_item("online", "Online", true, true);
  t.busy = *app.new_check_menu_item("busy", "Busy", true, false);
  t.line = *app.new_separator();
  auto menu = app.new_menu({t.show, t.line, t.online, t.busy});
  platform::TrayIconBuilder builder("tray");
  builder.menu(*menu).tooltip("probe").icon(platform::Image{1, 1, {1, 2, 3, 4}});
  if (journal) {
    builder.on_menu_event([=](platform::AppHandle&, platform::MenuEvent e) {
      std::lock_guard lock(*mutex);
      journal->push_back("tray " + e.id);
    });
    builder.on_tray_icon_event([=](platform::TrayIcon& icon, platform::TrayIconEvent e) {
      std::lock_guard lock(*mutex);
      // Writes "icon", the tray id, the event id, then "left" or "other" for the button.
      journal->push_back("icon " + icon.id() + " " + e.id + (e.button == platform::MouseButton::left ? " left" : " other"));
    });
  }
  t.icon = *builder.build(app);
  return t;
}

TEST(Tray, ModelFollowsEveryChange) {
  TestApp app;
  auto t = build_tray(app.app());
  // The backend's model is looked up by the tray id given to the builder.
  auto model = app.backend().tray("tray");
  ASSERT_TRUE(model);
  ASSERT_EQ(model->menu.size(), 4u);
  EXPECT_EQ(model->menu[1].kind, platform::MenuEntryModel::Kind::separator);
  EXPECT_EQ(model->tooltip, "probe");

  // From a worker, as the page's listeners do.
  std::thread worker([&] {
    EXPECT_TRUE(t.show.set_text("Anzeigen").ok());
    EXPECT_TRUE(t.online.set_checked(false).ok());
    EXPECT_TRUE(t.busy.set_checked(true).ok());
    EXPECT_TRUE(t.busy.set_enabled(false).ok());
    EXPECT_TRUE(t.icon.set_icon(std::nullopt).ok());
  });
  worker.join();
  model = app.backend().tray("tray");
  EXPECT_EQ(model->menu[0].text, "Anzeigen");
  EXPECT_FALSE(model->menu[2].checked);
  EXPECT_TRUE(model->menu[3].checked);
  EXPECT_FALSE(model->menu[3].enabled);
  EXPECT_FALSE(model->icon.has_value());
  // text() and is_checked() read the core's own values, which the model must equal.
  EXPECT_EQ(t.show.text().value(), "Anzeigen");
  EXPECT_TRUE(t.busy.is_checked().value());
  // Every backend call ran on the main thread.
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

// After a failed update, the next update of an unrelated item still carries the earlier text, so
// the backend receives whole models and not single changes.
TEST(Tray, FailedBackendUpdateIsReported) {
  TestApp app;
  auto t = build_tray(app.app());
  app.backend().fail("tray_update");
  EXPECT_FALSE(t.show.set_text("x").ok());
  // The core's model took the change; the next update carries it.
  app.backend().clear_failure("tray_update");
  ASSERT_TRUE(t.busy.set_checked(true).ok());
  EXPECT_EQ(app.backend().tray("tray")->menu[0].text, "x");
}

// Changes racing from many workers while the main thread handles menu picks: what the
// backend shows in the end is what the items hold, and nothing deadlocks.
TEST(Tray, RacingChangesEndInTheLastState) {
  // Four workers each make 200 changes: even workers flip "online", odd ones flip "busy", and all
  // of them rename "show". Meanwhile this thread clicks "show" 100 times.
  std::mutex mutex;
  std::vector<std::string> journal;
  std::atomic<int> global_picks{0};
  TestApp app([&](platform::Builder& b) {
    b.on_menu_event([&](platform::AppHandle&, const platform::MenuEvent&) { global_picks.fetch_add(1); });
  });
  auto t = build_tray(app.app(), &journal, &mutex);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < 200; ++i) {
        const bool on = (i + w) % 2 == 0;
        EXPECT_TRUE((w % 2 ? t.busy : t.online).set_checked(on).ok());
        EXPECT_TRUE(t.show.set_text("show " + std::to_string(w) + "/" + std::to_string(i)).ok());
      }
    });
  }
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(app.backend().click_menu("tray", "show"));
  for (auto& w : workers) w.join();

  const auto model = app.backend().tray("tray");
  EXPECT_EQ(model->menu[0].text, t.show.text().value());
  EXPECT_EQ(model->menu[2].checked, t.online.is_checked().value());
  EXPECT_EQ(model->menu[3].checked, t.busy.is_checked().value());
  // Each click reaches the global listener once and the tray's menu handler once, which the
  // journal count confirms.
  EXPECT_EQ(global_picks.load(), 100);
  std::lock_guard lock(mutex);
  EXPECT_EQ(journal.size(), 100u);
}

TEST(Tray, MenuPickReachesTheTrayHandlerThenEveryGlobalListener) {
  std::mutex mutex;
  std::vector<std::string> journal;
  const auto global = [&](const char* who) {
    return [&, who](platform::AppHandle&, const platform::MenuEvent& e) {
      std::lock_guard lock(mutex);
      journal.push_back(std::string(who) + " " + e.id);
    };
  };
  TestApp app([&](platform::Builder& b) { b.on_menu_event(global("first")).on_menu_event(global("second")); });
  auto t = build_tray(app.app(), &journal, &mutex);
  ASSERT_TRUE(app.backend().click_menu("tray", "busy"));
  platform::TrayIconEvent click;
  click.kind = platform::TrayIconEvent::Kind::click;
  ASSERT_TRUE(app.backend().tray_event("tray", click));
  std::lock_guard lock(mutex);
  // The tray's handler runs before the global listeners, the globals run in registration order,
  // and the icon event is last. Only the click's kind was set, yet its button is expected to read
  // as left.
  EXPECT_EQ(journal, (std::vector<std::string>{"tray busy", "first busy", "second busy", "icon tray tray left"}));
}

// A second tray with the same id fails to build, and the backend keeps only the first.
TEST(Tray, DuplicateIdIsRefused) {
  TestApp app;
  platform::TrayIconBuilder one("tray"), two("tray");
  ASSERT_TRUE(one.build(app.app()).ok());
  EXPECT_FALSE(two.build(app.app()).ok());
  EXPECT_EQ(app.backend().tray_ids().size(), 1u);
}

TEST(Hotkeys, PressesAndReleasesReachTheOneListener) {
  TestApp app;
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, bool>> seen;
  platform::set_hotkey_listener(app.app(), [&](std::uint64_t id, bool pressed) {
    std::lock_guard lock(mutex);
    seen.emplace_back(id, pressed);
  });
  platform::Shortcut shortcut;
  shortcut.control = shortcut.shift = true;
  shortcut.code = "KeyK";
  // Starts as an error, so the check below also fails if the lambda never ran.
  platform::Result<void> registered = platform::make_error("not run");
  // Registration goes through run_on_main and calls the backend directly from the main thread.
  ASSERT_TRUE(app.app().run_on_main([&] { registered = platform::backend_of(app.app()).hotkey_register(shortcut); }).ok());
  ASSERT_TRUE(registered.ok());
  ASSERT_TRUE(app.backend().press(shortcut));
  ASSERT_TRUE(app.backend().release(shortcut));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint64_t, bool>>{{shortcut.id(), true}, {shortcut.id(), false}}));
}

// The listener sees each close request; while prevent is set it stops the close and hides the
// window instead.
TEST(WindowEvents, CloseIsRefusedOnlyWhenAListenerPreventsIt) {
  // Atomic because the listener reads it on the main thread while the test flips it here.
  std::atomic<bool> prevent{true};
  std::vector<std::string> seen;
  TestApp app([&](platform::Builder& b) {
    b.on_window_event([&](const platform::Window& w, platform::WindowEvent& e) {
      if (e.kind != platform::WindowEventKind::close_requested) return;
      seen.push_back(w.label());
      if (prevent) {
        e.prevent_close();
        (void)w.hide();
      }
    });
  });
  // A prevented close reports false and leaves the window existing but hidden.
  EXPECT_FALSE(app.backend().request_close("main"));
  EXPECT_FALSE(app.backend().window("main")->visible);
  prevent = false;
  // Without prevention the close goes through, and the core no longer finds a window labelled
  // "main".
  EXPECT_TRUE(app.backend().request_close("main"));
  EXPECT_FALSE(app.app().get_webview_window("main").has_value());  // destroyed with it
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "main"}));
}

}  // namespace
