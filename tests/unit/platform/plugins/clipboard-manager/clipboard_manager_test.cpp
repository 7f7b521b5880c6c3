// The clipboard plugin reaches the backend on its main thread.
#include <gtest/gtest.h>

#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;

// UTF-8 text must reach the backend's clipboard unchanged, and an empty off_main_calls shows the
// write ran on the main thread.
TEST(ClipboardTest, WriteTextPutsTheTextOnTheClipboard) {
  PluginsApp app;
  EXPECT_EQ(app.call("plugin:clipboard-manager|write_text", {{"text", "order #7 \xe2\x9c\x93"}}), "null");
  EXPECT_EQ(app.backend().clipboard(), std::vector<std::string>{"order #7 \xe2\x9c\x93"});
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

TEST(ClipboardTest, AFailedWriteIsReportedAsAFailure) {
  PluginsApp app;
  // The backend's clipboard_write_text is made to fail with this message, which the call returns
  // after "error: ".
  app.backend().fail("clipboard_write_text", "no clipboard");
  EXPECT_EQ(app.call("plugin:clipboard-manager|write_text", {{"text", "x"}}), "error: no clipboard");
}

}  // namespace
