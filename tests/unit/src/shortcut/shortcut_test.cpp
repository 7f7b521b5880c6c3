// The global shortcut with the real store and global-shortcut plugins on the headless backend:
// which combination is registered, and what a press does to the window `main`.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shortcut/shortcut.hpp"
#include "platform/plugins/global_shortcut.hpp"
#include "platform/plugins/store.hpp"
#include "support/app.hpp"

namespace {

using platform::Shortcut;

std::string describe(const Shortcut& s) {
  std::string out;
  if (s.alt) out += "Alt+";
  if (s.control) out += "Control+";
  if (s.shift) out += "Shift+";
  if (s.super) out += "Super+";
  return out + s.code;
}

Shortcut accel(const char* text) { return platform::parse_accelerator(text).value(); }

platform::Event shortcut_event(std::string payload) {
  platform::Event event;
  event.name = "app:shortcut";
  event.payload = std::move(payload);
  return event;
}

class ShortcutTest : public ::testing::Test {
 protected:
  // `settings`: the text of settings.json before the start; nothing: no file.
  void start(std::optional<std::string> settings = std::nullopt, bool window = true) {
    app_.reset();
    xdg_ = std::make_unique<vessel_test::UserFolders>();
    if (settings) vessel_test::write_file(xdg_->app_data() + "/settings.json", *settings);
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    plugins.push_back(platform::make_store_plugin());
    plugins.push_back(platform::make_global_shortcut_plugin());
    vessel_test::AppOptions options;
    if (window) options.windows = {"main"};
    app_ = std::make_unique<vessel_test::TestApp>(std::move(plugins), options);
    ASSERT_TRUE(app_->started());
  }

  platform::AppHandle& app() { return app_->app(); }
  platform::headless::HeadlessBackend& backend() { return app_->backend(); }

  // What the system has grabbed, as text.
  std::vector<std::string> grabbed() {
    std::vector<std::string> out;
    for (const auto& s : backend().registered_hotkeys()) out.push_back(describe(s));
    return out;
  }

  // As the setup step calls it: on the main thread, without a text.
  void register_at_start() {
    ASSERT_TRUE(app().run_on_main([&] { veltar::register_shortcut(app(), std::nullopt); }).ok());
  }

  // As the listener runs: on a thread other than the main one.
  void change(std::string payload) {
    std::async(std::launch::async, [&] { veltar::on_shortcut_changed(app(), shortcut_event(payload)); }).get();
  }

  std::unique_ptr<vessel_test::UserFolders> xdg_;
  std::unique_ptr<vessel_test::TestApp> app_;
};

TEST_F(ShortcutTest, AtStartTheStoredTextOrElseTheDefault) {
  const std::string fallback = "Control+Shift+KeyK";
  const struct {
    std::optional<std::string> settings;
    std::string grabbed;
  } cases[] = {
      {std::nullopt, fallback},
      {R"({})", fallback},
      {R"({"shortcut":5})", fallback},
      {R"({"shortcut":null})", fallback},
      {R"({"shortcut":["Alt+F5"]})", fallback},
      {R"({"shortcut":""})", fallback},
      {R"({"shortcut":"Ctrl+Shift"})", fallback},
      {R"({"shortcut":"Ctrl++K"})", fallback},
      {R"({"shortcut":"K+Ctrl"})", fallback},
      {R"({"shortcut":"Ctrl+Shift+ "})", fallback},
      {R"({"shortcut":" K"})", fallback},
      {R"({"shortcut":"Ctrl+Shift+Kay"})", fallback},
      {R"(["Alt+F5"])", fallback},
      {R"({"shortcut":"Alt+F5")", fallback},  // cut off
      {R"({"shortcut":"K"})", "KeyK"},
      {R"({"shortcut":"cmdorctrl+shift+k"})", fallback},
      {R"({"shortcut":"Alt+F5"})", "Alt+F5"},
      {R"({"shortcut":"Super + Shift + Up"})", "Shift+Super+ArrowUp"},
      {R"({"shortcut":"Ctrl+\\"})", "Control+Backslash"},
  };
  for (const auto& c : cases) {
    start(c.settings);
    register_at_start();
    EXPECT_EQ(grabbed(), std::vector<std::string>{c.grabbed}) << c.settings.value_or("no file");
    EXPECT_TRUE(platform::global_shortcuts(app()).is_registered(accel(c.grabbed.c_str())));
    EXPECT_EQ(app_->stop(), 0);
  }
}

TEST_F(ShortcutTest, APayloadReplacesTheShortcutAndAnEmptyOneReadsTheStore) {
  start(R"({"shortcut":"Alt+F5"})");
  register_at_start();
  const struct {
    const char* payload;
    const char* grabbed;
  } cases[] = {
      {"\"CmdOrCtrl+Alt+J\"", "Alt+Control+KeyJ"},
      {"\"\"", "Alt+F5"},
      {"\"K\"", "KeyK"},
      {"  \"\"\"  ", "Alt+F5"},            // white space and quotes only
      {"\"\"\"Alt+X\"\"\"", "Alt+KeyX"},  // every quote at either end goes
      {"\"Ctrl+\\\\\"", "Control+Shift+KeyK"},  // the escaped backslash is two characters, no key name
      {"\" \"", "Control+Shift+KeyK"},    // a space between the quotes stays and names no key
      {"null", "Control+Shift+KeyK"},
      {"\"Alt+F4\"", "Alt+F4"},
  };
  for (const auto& c : cases) {
    change(c.payload);
    EXPECT_EQ(grabbed(), std::vector<std::string>{c.grabbed}) << "payload [" << c.payload << "]";
  }
  EXPECT_TRUE(backend().off_main_calls().empty());
}

TEST_F(ShortcutTest, ACombinationHeldElsewhereLeavesNoShortcutAtAll) {
  start();
  register_at_start();
  backend().set_taken(accel("Alt+J"));
  change("\"Alt+J\"");
  EXPECT_TRUE(grabbed().empty());
  EXPECT_FALSE(platform::global_shortcuts(app()).is_registered(accel("CmdOrCtrl+Shift+K")));
  EXPECT_FALSE(platform::global_shortcuts(app()).is_registered(accel("Alt+J")));
  // Nothing retries; the next text from the page is registered again.
  change("\"Alt+K\"");
  EXPECT_EQ(grabbed(), std::vector<std::string>{"Alt+KeyK"});
}

TEST_F(ShortcutTest, APressHidesTheWindowInFrontAndBringsItBackOtherwise) {
  start();
  register_at_start();
  const Shortcut k = accel("CmdOrCtrl+Shift+K");
  auto window = [&] { return *backend().window("main"); };
  auto hide = [&] { ASSERT_TRUE(app().get_webview_window("main")->hide().ok()); };

  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool visible_after;
  };
  const std::vector<Case> cases = {
      {"in front", [&] { ASSERT_TRUE(backend().set_focused("main", true)); }, false},
      {"visible, another window focused", [&] { ASSERT_TRUE(backend().set_focused("main", false)); }, true},
      {"minimised", [&] { ASSERT_TRUE(backend().set_minimized("main", true)); }, true},
      {"hidden", [&] { hide(); }, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(app().get_webview_window("main")->show().ok());
    ASSERT_TRUE(app().get_webview_window("main")->unminimize().ok());
    c.arrange();
    ASSERT_TRUE(backend().press(k));
    const auto w = window();
    EXPECT_EQ(w.visible, c.visible_after) << c.what;
    if (c.visible_after) {
      EXPECT_FALSE(w.minimized) << c.what;
      EXPECT_TRUE(w.focused) << c.what;
    }
    EXPECT_TRUE(backend().release(k));  // a release changes nothing
    EXPECT_EQ(window().visible, c.visible_after) << c.what;
  }

  // In front, pressed twice: hidden, then shown again.
  ASSERT_TRUE(backend().set_focused("main", true));
  ASSERT_TRUE(backend().press(k));
  EXPECT_FALSE(window().visible);
  ASSERT_TRUE(backend().press(k));
  EXPECT_TRUE(window().visible);
  EXPECT_TRUE(window().focused);
}

TEST_F(ShortcutTest, AFailedWindowQueryCountsAsNoSoTheWindowIsShown) {
  for (const char* failing : {"window_is_visible", "window_is_focused"}) {
    start();
    register_at_start();
    ASSERT_TRUE(backend().set_focused("main", true));
    backend().fail(failing);
    const auto before = backend().calls().size();
    ASSERT_TRUE(backend().press(accel("CmdOrCtrl+Shift+K")));
    auto calls = backend().calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "window_show main"), calls.end()) << failing;
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "window_hide main"), calls.end()) << failing;
    EXPECT_TRUE(backend().window("main")->visible) << failing;
  }
}

TEST_F(ShortcutTest, APressWithoutTheWindowDoesNothing) {
  start(std::nullopt, /*window=*/false);
  register_at_start();
  ASSERT_TRUE(backend().press(accel("CmdOrCtrl+Shift+K")));
  EXPECT_TRUE(backend().window_labels().empty());
  EXPECT_TRUE(backend().running());
}

// A change waits for the main thread, where presses are handled: a press arriving in the
// middle of a change must not stall either side.
TEST_F(ShortcutTest, PressesDuringChangesFromAWorkerDoNotDeadlock) {
  start();
  register_at_start();
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i)
      veltar::on_shortcut_changed(app(), shortcut_event(i % 2 ? "\"Alt+J\"" : "\"CmdOrCtrl+Shift+K\""));
    done.store(true);
  });
  const Shortcut a = accel("CmdOrCtrl+Shift+K"), b = accel("Alt+J");
  int presses = 0;
  while (!done.load()) {
    // False while the combination is not registered; either way the loop answers.
    (void)backend().press(presses % 2 ? a : b);
    (void)backend().release(presses % 2 ? a : b);
    ++presses;
  }
  worker.join();
  EXPECT_EQ(grabbed(), std::vector<std::string>{"Alt+KeyJ"});
  EXPECT_GT(presses, 0);
}

TEST(ShortcutPayload, TrimmedAndUnquotedElseNothing) {
  const struct {
    const char* payload;
    std::optional<std::string> text;
  } cases[] = {
      {"\"CmdOrCtrl+Alt+J\"", "CmdOrCtrl+Alt+J"},
      {" \"Alt+F5\"\n", "Alt+F5"},
      {"\"\"\"Alt+F5\"", "Alt+F5"},
      {"\"Alt\"+F5\"", "Alt\"+F5"},
      {"\"\\\\\"", "\\\\"},
      {"\" Alt+F5 \"", " Alt+F5 "},
      {"\"\"", std::nullopt},
      {"  \"\"\"  ", std::nullopt},
      {"", std::nullopt},
      {"\xE3\x80\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(veltar::shortcut_text(c.payload), c.text) << "payload [" << c.payload << "]";
}

}  // namespace
