// Window placement across a restart, and no write after a fatal end.
#include <gtest/gtest.h>

#include "platform/fatal.hpp"
#include "platform/plugins/window_state.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;

// Each start opens an app with two windows that may call only the plugin's two commands.
class WindowStateTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestApp> start() {
    AppOptions options;
    options.identifier = xdg.identifier();
    options.windows = {"main", "second"};
    options.allowed_commands = {"plugin:window-state|filename", "plugin:window-state|save_window_state"};
    return std::make_unique<TestApp>(plugins(make_window_state_plugin()), options);
  }
  std::string state_path() const { return xdg.app_config() + "/.window-state.json"; }

  // Lives as long as the test, so a second start reads the same config folder and the state file
  // left by the first.
  UserFolders xdg;
};

// Checks whether the backend recorded any call whose name starts with window_apply_placement;
// rfind at position 0 tests for that prefix.
bool applied_any(TestApp& app) {
  for (const auto& call : app.backend().calls())
    if (call.rfind("window_apply_placement", 0) == 0) return true;
  return false;
}

TEST_F(WindowStateTest, ThePlacementAtExitIsAppliedWhenTheWindowIsNextCreated) {
  WindowPlacement moved;
  moved.x = 40;
  moved.y = 60;
  moved.width = 1300;
  moved.height = 760;
  moved.maximized = true;
  moved.decorated = false;
  moved.has_position = true;
  {
    auto app = start();
    EXPECT_FALSE(applied_any(*app)) << "nothing remembered yet";
    // The placement is applied on the main thread through the backend. The file stays absent until
    // the app stops, so the state is written at exit.
    ASSERT_TRUE(app->app().run_on_main([&] { (void)backend_of(app->app()).window_apply_placement("main", moved); }).ok());
    EXPECT_FALSE(file_exists(state_path()));
    app->stop();
  }
  Json file = Json::parse(read_file(state_path()));
  EXPECT_EQ(file["main"], Json::parse(R"({"x": 40, "y": 60, "width": 1300, "height": 760, "maximized": true,
                                          "visible": true, "decorated": false, "fullscreen": false})"));
  EXPECT_TRUE(file.contains("second"));
  EXPECT_FALSE(file["second"].contains("x")) << "a window the system never placed has no position";

  // A fresh app in the same folders must read the file and place the window as it was left.
  auto again = start();
  auto main = again->backend().window("main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->placement.x, 40);
  EXPECT_EQ(main->placement.y, 60);
  EXPECT_EQ(main->placement.width, 1300);
  EXPECT_EQ(main->placement.height, 760);
  EXPECT_TRUE(main->placement.maximized);
  EXPECT_FALSE(main->placement.decorated);
  EXPECT_TRUE(main->visible);
  again->stop();
}

// The second entry's width is a string, so that entry is dropped while the first is still applied.
TEST_F(WindowStateTest, EntriesThatDoNotReadAreSkippedAndTheRestApplied) {
  write_file(state_path(), R"({"main": {"x": 5, "y": 6, "width": 900, "height": 700},
                               "second": {"width": "wide"}})");
  auto app = start();
  EXPECT_EQ(app->backend().window("main")->placement.x, 5);
  EXPECT_EQ(app->backend().window("main")->placement.width, 900);
  EXPECT_EQ(app->backend().window("second")->placement.width, 800) << "the window's own size";
  // The command answers with the file name as a JSON string.
  EXPECT_EQ(app->call("plugin:window-state|filename"), R"(".window-state.json")");
  app->stop();
}

TEST_F(WindowStateTest, AFatalEndLeavesTheFileAsItWas) {
  // The threadsafe style re-runs the test binary for the child, because the app runs its own
  // thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string before = R"({"main": {"width": 900, "height": 700}})";
  write_file(state_path(), before);
  EXPECT_EXIT(
      {
        auto app = start();
        (void)app->app().run_on_main([&] {
          WindowPlacement p;
          p.width = 1000;
          p.height = 800;
          (void)backend_of(app->app()).window_apply_placement("main", p);
        });
        fatal("ended on purpose");
      },
      ::testing::ExitedWithCode(101), "ended on purpose");
  // The child applied a new size and then ended through fatal with exit code 101, yet the file
  // still holds what was written before.
  EXPECT_EQ(read_file(state_path()), before);
}

}  // namespace
