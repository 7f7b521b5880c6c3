/*
 * Starts a test app with only the process plugin and checks the command grant: a granted exit ends
 * the run loop with the page's code, while an ungranted call comes back as an ACL error.
 */
#include <gtest/gtest.h>

#include "platform/plugins/process.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;

TEST(ProcessTest, ThePagesExitEndsTheLoopWithItsCode) {
  UserFolders xdg;
  AppOptions options;
  options.allowed_commands = {"plugin:process|exit"};
  TestApp app(plugins(make_process_plugin()), options);
  EXPECT_EQ(app.call("plugin:process|exit", {{"code", 3}}), "null");
  EXPECT_EQ(app.wait(), 3);
}

TEST(ProcessTest, WithoutAGrantThePageIsRefused) {
  UserFolders xdg;
  TestApp app(plugins(make_process_plugin()));
  EXPECT_EQ(app.call("plugin:process|restart"), "error: Command plugin:process|restart not allowed by ACL");
  EXPECT_EQ(app.stop(5), 5);
}

}  // namespace
