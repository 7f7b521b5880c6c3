/*
 * Tests the program's shell on the headless backend, each under a private temporary XDG root that
 * SetUp makes and TearDown removes. Shells are built through TestApp from assemble_builder and a
 * context made from the embedded assets, with setup_tray as the setup hook where a test needs the
 * tray. The tests cover plugin order and hooks, the main window at start, and a close that hides
 * or minimises by whether a tray host shows the icon. They also check that a second instance or a
 * notice click brings the window forward, that show_main_window asks for all three steps, that an
 * http updater endpoint fails the build, and what unbuilt commands answer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "main/shell.hpp"
#include "platform/commands.hpp"
#include "support/app.hpp"
#include "tray/tray.hpp"
#include "veltar_web_assets.hpp"

namespace {

namespace fs = std::filesystem;
using vessel_test::TestApp;

// Private XDG folders, so the single-instance lock and the stores are this test's own.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests apart. Removing first
    // clears anything left from an earlier run with the same name.
    root_ = fs::temp_directory_path() / ("veltar-shell-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    for (const char* dir : {"data", "config", "runtime", "home"}) fs::create_directories(root_ / dir);
    // Owner-only permissions, as the XDG base directory spec requires of the runtime directory.
    fs::permissions(root_ / "runtime", fs::perms::owner_all);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  static platform::Context real_context() {
    return veltar::context::build_app_context(veltar::context::embedded_asset_store());
  }

  // The shell with the program's tray, which its setup step makes first: what a close does
  // depends on whether a tray host shows it.
  static std::unique_ptr<TestApp> shell_with_tray() {
    // Only the tray is made as the setup hook, not the program's full setup step.
    return std::make_unique<TestApp>([](platform::Builder& b) { veltar::assemble_builder(b); },
                                     [](platform::App& app) { return veltar::tray::setup_tray(app); }, real_context());
  }

  fs::path root_;
};

TEST_F(ShellTest, TwelvePluginsInOrderAndThreeHooks) {
  platform::Builder builder(platform::make_headless_backend());
  veltar::assemble_builder(builder);
  std::vector<std::string> names;
  for (const auto& p : builder.plugins()) names.emplace_back(p->name());
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "store", "window-state", "autostart",
                                             "global-shortcut", "updater", "process", "opener", "dialog",
                                             "fs", "clipboard-manager", "notification"}));
  // assemble_builder registers one menu listener, one window listener and a setup hook.
  EXPECT_EQ(builder.menu_listener_count(), 1u);
  EXPECT_EQ(builder.window_listener_count(), 1u);
  EXPECT_TRUE(builder.has_setup());
}

TEST_F(ShellTest, ContextIsBuiltOnItsOwnThread) {
  auto ctx = veltar::build_context_on_thread(veltar::context::embedded_asset_store());
  EXPECT_EQ(ctx.configuration.product_name, "veltar");
  ASSERT_EQ(ctx.configuration.windows.size(), 1u);
  EXPECT_TRUE(ctx.assets->read("/index.html").has_value());
}

TEST_F(ShellTest, StartsWithTheMainWindowVisible) {
  TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, real_context());
  ASSERT_TRUE(app.started());
  auto w = app.backend().window("main");
  ASSERT_TRUE(w.has_value());
  EXPECT_TRUE(w->visible);
  EXPECT_EQ(w->title, "veltar");
  EXPECT_EQ(w->spec.width, 1440);
  EXPECT_EQ(w->spec.min_height, 720);
  EXPECT_EQ(app.stop(0), 0);
}

TEST_F(ShellTest, CloseRequestHidesAndKeepsRunning) {
  auto shell = shell_with_tray();
  TestApp& app = *shell;
  ASSERT_TRUE(app.started());
  // false means the close was refused; the window still exists and the loop keeps running.
  EXPECT_FALSE(app.backend().request_close("main"));  // refused
  auto w = app.backend().window("main");
  ASSERT_TRUE(w.has_value());
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(app.backend().running());
  // Other window events change nothing.
  EXPECT_TRUE(app.backend().set_minimized("main", true));
  EXPECT_TRUE(app.backend().set_focused("main", true));
  EXPECT_FALSE(app.backend().window("main")->visible);
}

// The close rule asks at each close whether a tray host shows the icon, as hosts come and go:
// hidden while one does; minimised, so the taskbar keeps it, while none does or the question
// fails. A second start brings the window back from either.
TEST_F(ShellTest, CloseRequestHidesWithATrayHostAndMinimisesWithout) {
  struct Step {
    const char* what;
    bool host;
    bool question_fails;
    bool hidden;  // else minimised
  };
  const Step steps[] = {
      {"no tray host", false, false, false},
      {"a tray host comes", true, false, true},
      {"the host goes", false, false, false},
      {"a host again", true, false, true},
      {"a host, but the question fails", true, true, false},
  };
  auto shell = shell_with_tray();
  TestApp& app = *shell;
  ASSERT_TRUE(app.started());
  for (const auto& step : steps) {
    // The failure is injected after the host is set, so only the host query fails, which counts as
    // no host.
    app.backend().set_tray_host(step.host);
    if (step.question_fails) app.backend().fail("tray_host_present");
    EXPECT_FALSE(app.backend().request_close("main")) << step.what;
    auto w = app.backend().window("main");
    ASSERT_TRUE(w.has_value()) << step.what;
    EXPECT_EQ(w->visible, !step.hidden) << step.what;
    // Hidden means not visible and not minimised; minimised means still visible and minimised,
    // hence both equal !hidden.
    EXPECT_EQ(w->minimized, !step.hidden) << step.what;
    EXPECT_TRUE(app.backend().running()) << step.what;
    // Cleared before the window is brought back, so each step starts without a failure.
    app.backend().clear_failure("tray_host_present");

    // The handler is run on the main thread, with no arguments and "/" as the working directory.
    ASSERT_TRUE(app.app().run_on_main([&] { veltar::on_second_instance(app.app(), {}, "/"); }).ok());
    w = app.backend().window("main");
    EXPECT_TRUE(w->visible && !w->minimized && w->focused) << step.what << ": brought back";
  }
}

TEST_F(ShellTest, SecondInstanceShowsTheHiddenWindow) {
  auto shell = shell_with_tray();
  TestApp& app = *shell;
  ASSERT_TRUE(app.started());
  app.backend().request_close("main");
  app.backend().set_minimized("main", true);
  ASSERT_TRUE(app.app().run_on_main([&] { veltar::on_second_instance(app.app(), {"--x"}, "/tmp"); }).ok());
  auto w = app.backend().window("main");
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(w->minimized);
  EXPECT_TRUE(w->focused);
}

// A click on a notice brings the window forward from wherever the user left it.
TEST_F(ShellTest, AClickOnANoticeShowsUnminimisesAndFocusesTheWindow) {
  struct Case {
    const char* what;
    bool hidden, minimised;
  };
  // The last case is neither hidden nor minimised, only unfocused, so a click must still focus it.
  for (const Case& c : {Case{"hidden", true, false}, Case{"minimised", false, true},
                        Case{"hidden while minimised", true, true}, Case{"behind another window", false, false}}) {
    TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, real_context());
    ASSERT_TRUE(app.started());
    if (c.hidden) app.backend().request_close("main");
    if (c.minimised) app.backend().set_minimized("main", true);
    // Focus is dropped first, so a focused window afterwards shows the click focused it.
    app.backend().set_focused("main", false);
    // The notice is expected to answer "null", and index 0 clicks the first notice sent.
    EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "New message"}, {"body", "Hello"}}), "null") << c.what;
    ASSERT_TRUE(app.backend().click_notification(0)) << c.what;
    auto w = app.backend().window("main");
    EXPECT_TRUE(w->visible) << c.what;
    EXPECT_FALSE(w->minimized) << c.what;
    EXPECT_TRUE(w->focused) << c.what;
  }
}

TEST_F(ShellTest, ShowMainWindowAsksAllThreeEvenWhenOneFails) {
  for (const char* failing : {"window_show", "window_unminimize", "window_focus"}) {
    TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, real_context());
    ASSERT_TRUE(app.started());
    app.backend().fail(failing);
    // Only calls made after this point are kept, then filtered to the three window steps in order.
    // Each step is expected once, in show, unminimize and focus order, even when an earlier step
    // fails.
    const auto before = app.backend().calls().size();
    veltar::show_main_window(app.app());
    auto calls = app.backend().calls();
    calls.erase(calls.begin(), calls.begin() + static_cast<long>(before));
    const std::vector<std::string> expected{"window_show main", "window_unminimize main", "window_focus main"};
    std::vector<std::string> asked;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(asked),
                 [&](const std::string& c) { return std::find(expected.begin(), expected.end(), c) != expected.end(); });
    EXPECT_EQ(asked, expected) << "failing " << failing;
  }
}

TEST_F(ShellTest, ShowMainWindowWithoutAWindowDoesNothing) {
  auto ctx = real_context();
  // With no window configured there is no "main", and show_main_window must not create one.
  ctx.configuration.windows.clear();
  TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, std::move(ctx));
  ASSERT_TRUE(app.started());
  veltar::show_main_window(app.app());
  EXPECT_TRUE(app.backend().window_labels().empty());
}

TEST_F(ShellTest, HttpUpdaterEndpointFailsTheBuild) {
  auto ctx = real_context();
  // An http endpoint is rejected while building, so the app never starts.
  ctx.configuration.plugins["updater"]["endpoints"] = platform::Json::array({"http://example.com/u"});
  TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, std::move(ctx));
  EXPECT_FALSE(app.started());
  const auto& outcome = app.result();
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().message.find("The configured updater endpoint must use a secure protocol like `https`."),
            std::string::npos);
}

// Through the real program's plugins and grants: an unbuilt command of a core area says it is
// not implemented, one of a plugin that the plugin has no such command.
TEST_F(ShellTest, UnbuiltCommandsAnswerWhatTheyAlwaysAnswered) {
  TestApp app([](platform::Builder& b) { veltar::assemble_builder(b); }, {}, real_context());
  ASSERT_TRUE(app.started());
  // A router without plugins knows only the core's areas, so its owner answer tells core commands
  // from plugin commands.
  const platform::CommandRouter core_only({});  // knows the core's areas alone
  for (auto key : platform::unbuilt_commands()) {
    const std::string command(key);
    // "plugin:" is seven characters, so the area runs from there to '|' and the operation follows
    // it.
    const std::size_t start = std::string_view("plugin:").size(), bar = command.find('|');
    const std::string area = command.substr(start, bar - start), op = command.substr(bar + 1);
    auto reply = app.invoke(command, "{}");
    EXPECT_FALSE(reply.ok) << command;
    const bool core = core_only.owner(area) == platform::CommandRouter::Owner::core;
    // A core area's reply names the whole command; a plugin's reply names only the operation.
    EXPECT_EQ(reply.body, core ? "Command " + command + " not implemented" : "Command " + op + " not found")
        << command;
  }
  EXPECT_EQ(app.stop(0), 0);
}

}  // namespace
