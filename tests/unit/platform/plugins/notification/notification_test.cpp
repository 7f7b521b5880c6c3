// The notification plugin reaches the backend on its main thread.
#include <gtest/gtest.h>

#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;

TEST(NotificationTest, PermissionIsGrantedAndNoticesReachTheDesktop) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:notification|is_permission_granted"), "true");
  EXPECT_EQ(app.call("plugin:notification|request_permission"), "\"granted\"");
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "New message"}, {"body", "Hello"}}), "null");
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "Title only"}}), "null");
  EXPECT_EQ(app.call("plugin:notification|get_active"), "[]");

  auto shown = app.backend().notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].title, "New message");
  EXPECT_EQ(shown[0].body, "Hello");
  EXPECT_EQ(shown[1].title, "Title only");
  EXPECT_EQ(shown[1].body, "");
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

TEST(NotificationTest, ANoticeWithATitleThatIsNoTextIsAnError) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", 3}}), "error: invalid args `title`: expected a string");
  EXPECT_TRUE(app.backend().notifications().empty());
}

}  // namespace
