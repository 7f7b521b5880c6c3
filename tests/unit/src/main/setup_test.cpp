// The setup step on the headless backend with the real core and plugins: what exists after
// it, what the six listeners do, and a failed tray that leaves nothing else behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/setup.hpp"
#include "platform/plugins/global_shortcut.hpp"
#include "platform/plugins/store.hpp"
#include "platform/plugins/updater.hpp"
#include "support/app.hpp"
#include "tray/tray.hpp"
#include "tray/unread_icon.hpp"
#include "update/pending.hpp"

namespace {

using platform::Json;
using platform::MenuEntryModel;

std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
  }
  return count;
}

class SetupTest : public ::testing::Test {
 protected:
  void start() {
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    plugins.push_back(platform::make_store_plugin());
    plugins.push_back(platform::make_global_shortcut_plugin());
    plugins.push_back(platform::make_updater_plugin());
    vessel_test::AppOptions options;
    options.windows = {"main"};
    options.allowed_commands = {"plugin:event|emit", "plugin:event|listen"};
    options.plugin_settings["updater"] = Json{{"pubkey", ""}, {"endpoints", Json::array()}};
    app_ = std::make_unique<vessel_test::TestApp>(std::move(plugins), options);
    ASSERT_TRUE(app_->started()) << app_->build_error();
    EXPECT_EQ(app_->call("plugin:event|listen", Json{{"event", "update:none"}, {"handler", 1}}).rfind("error", 0),
              std::string::npos);
  }

  // The framework calls the hook on the main thread.
  platform::Result<void> run_setup() {
    platform::Result<void> outcome = platform::make_error("not run");
    EXPECT_TRUE(app().run_on_main([&] {
                       platform::App setup(app().core());
                       outcome = veltar::setup_app(setup);
                     }).ok());
    return outcome;
  }

  // An emit from the page, delivered to the shell's listeners.
  void page_emit(const char* event, const char* payload) {
    EXPECT_EQ(app_->call("plugin:event|emit", Json{{"event", event}, {"payload", payload}}).rfind("error", 0),
              std::string::npos);
  }

  // Page events reach the shell's listeners after the page's emit has been answered, one at a
  // time in arrival order: once a listener of our own has heard a last event, every listener
  // of the events before it has run.
  bool all_delivered() {
    auto heard = std::make_shared<std::promise<void>>();
    std::future<void> done = heard->get_future();
    const platform::ListenerId id = app().listen_any("test:last", [heard](const platform::Event&) {
      heard->set_value();
    });
    page_emit("test:last", "null");
    const bool ok = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    app().unlisten(id);
    return ok;
  }

  // Whether the page of main has been sent `event` (the page listens for it from start()).
  bool page_heard(const std::string& event) {
    for (const auto& script : backend().evaluated_scripts("main"))
      if (script.find("\"" + event + "\"") != std::string::npos) return true;
    return false;
  }

  bool wait_page_heard(const std::string& event) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!page_heard(event) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return page_heard(event);
  }

  std::vector<std::string> item_texts() {
    std::vector<std::string> out;
    const std::optional<platform::TrayModel> tray = backend().tray(veltar::tray::tray_id);
    if (!tray) return out;
    for (const auto& e : tray->menu)
      if (e.kind != MenuEntryModel::Kind::separator) out.push_back(e.text);
    return out;
  }

  platform::AppHandle& app() { return app_->app(); }
  platform::headless::HeadlessBackend& backend() { return app_->backend(); }

  vessel_test::UserFolders xdg_;
  std::unique_ptr<vessel_test::TestApp> app_;
};

TEST_F(SetupTest, BuildsTheTrayTheStatesTheUpdateThreadAndTheDefaultShortcut) {
  start();
  const std::size_t threads_before = thread_count();
  ASSERT_TRUE(run_setup().ok());

  const auto tray = backend().tray(veltar::tray::tray_id);
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->menu.size(), 7u);
  EXPECT_EQ(item_texts(), (std::vector<std::string>{"显示主窗口", "在线", "忙碌", "离线", "退出"}));
  EXPECT_NE(app().try_state<veltar::tray::TrayState>(), nullptr);
  EXPECT_NE(app().try_state<veltar::update::PendingUpdate>(), nullptr);
  EXPECT_EQ(thread_count(), threads_before + 1) << "the update thread";
  EXPECT_TRUE(backend().is_registered(platform::parse_accelerator("CmdOrCtrl+Shift+K").value()));
}

TEST_F(SetupTest, EachPageEventReachesItsListener) {
  start();
  ASSERT_TRUE(run_setup().ok());

  page_emit("app:lang", "\"en\"");
  page_emit("app:availability", "2");
  page_emit("app:unread", "3");
  page_emit("app:shortcut", "\"Alt+F5\"");
  page_emit("app:restart-update", "null");  // nothing pending: nothing happens
  page_emit("app:check-update", "null");
  ASSERT_TRUE(all_delivered());
  // The check asked for runs on a thread of its own; without a stored address it finds
  // nothing and says so. Waited for, so the application does not end under it.
  EXPECT_TRUE(wait_page_heard("update:none"));

  EXPECT_EQ(item_texts(), (std::vector<std::string>{"Show window", "Online", "Busy", "Offline", "Quit"}));
  const std::optional<platform::TrayModel> tray = backend().tray(veltar::tray::tray_id);
  ASSERT_TRUE(tray && tray->menu.size() == 7 && tray->icon);
  EXPECT_FALSE(tray->menu[2].checked);
  EXPECT_TRUE(tray->menu[4].checked);
  EXPECT_EQ(tray->icon->rgba, veltar::tray::unread_icon(3).rgba);
  EXPECT_EQ(backend().registered_hotkeys().size(), 1u);
  EXPECT_TRUE(backend().is_registered(platform::parse_accelerator("Alt+F5").value()));
  EXPECT_EQ(app_->stop(), 0);
}

TEST_F(SetupTest, AFailedTrayEndsTheStepBeforeAnyListenerThreadOrShortcut) {
  start();
  backend().fail("tray_create", "no tray host");
  const std::size_t threads_before = thread_count();
  const auto outcome = run_setup();
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().message.find("no tray host"), std::string::npos);

  EXPECT_EQ(app().try_state<veltar::tray::TrayState>(), nullptr);
  EXPECT_EQ(app().try_state<veltar::update::PendingUpdate>(), nullptr);
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_TRUE(backend().registered_hotkeys().empty());
  page_emit("app:shortcut", "\"Alt+F5\"");
  page_emit("app:check-update", "null");
  ASSERT_TRUE(all_delivered());
  EXPECT_TRUE(backend().registered_hotkeys().empty()) << "no listener of app:shortcut";
}

}  // namespace
