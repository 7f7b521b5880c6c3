// The notification plugin reaches the backend on its main thread.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/backend.hpp"
#include "platform/plugins/notification.hpp"
#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;

// Permission is always reported granted, and both notify calls land in the fake backend in the
// order sent.
TEST(NotificationTest, PermissionIsGrantedAndNoticesReachTheDesktop) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted"), "true");
  EXPECT_EQ(app.call("plugin:notification|request_permission"), "\"granted\"");
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "New message"}, {"body", "Hello"}}), "null");
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "Title only"}}), "null");
  // An empty JSON array: no notification is reported as active after two notify calls.
  EXPECT_EQ(app.call("plugin:notification|get_active"), "[]");

  auto shown = app.backend().notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "New message");
  EXPECT_EQ(shown[0].body, "Hello");
  EXPECT_EQ(shown[1].title, "Title only");
  // A notice sent without a body reaches the backend with an empty body.
  EXPECT_EQ(shown[1].body, "");
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

TEST(NotificationTest, ANoticeWithATitleThatIsNoTextIsAnError) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", 3}}), "error: invalid args `title`: expected a string");
  // A rejected title shows nothing at all.
  EXPECT_TRUE(app.backend().notifications().empty());
}

// The program's handler hears each click on the main thread, with the running application.
TEST(NotificationTest, AClickOnANoticeReachesTheProgramsHandlerOnTheMainThread) {
  std::atomic<int> clicks{0};
  std::atomic<bool> on_main{false}, has_window{false};
  AppOptions options;
  options.windows = {"main"};
  // Only notify is allowed, which is enough because the clicks come from the backend rather than
  // the page.
  options.allowed_commands = {"plugin:notification|notify"};
  // The handler receives the running AppHandle and records whether it ran on the backend's main
  // thread and could find the "main" window.
  TestApp app(plugins(platform::make_notification_plugin([&](platform::AppHandle& running) {
                ++clicks;
                on_main = platform::backend_of(running).is_main_thread();
                has_window = running.get_webview_window("main").has_value();
              })),
              options);
  ASSERT_TRUE(app.started());
  // Index 0 names the first notice shown, so with none yet the click is refused.
  EXPECT_FALSE(app.backend().click_notification(0));  // nothing shown yet
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "New message"}}), "null");
  EXPECT_TRUE(app.backend().click_notification(0));
  // The same notice can be clicked again, and each click reaches the handler, so the count is 2.
  EXPECT_TRUE(app.backend().click_notification(0));
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(on_main);
  EXPECT_TRUE(has_window);
}

}  // namespace
