/*
 * Tests the dialog plugin through PluginsApp, whose backend shows no real dialog. Each push queues
 * an answer that the next dialog of that kind takes, in order, and each call's answer comes back
 * as JSON text or an error string. The backend records what each dialog was asked to show, so the
 * options the page sent can be checked field by field.
 */
#include <gtest/gtest.h>

#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;
using platform::Json;

TEST(DialogTest, SaveShowsTheOptionsAndAnswersTheChoice) {
  PluginsApp app;
  // Answers are taken in order. nullopt stands for a cancelled dialog and comes back as null.
  app.backend().push_save_answer(std::string("/somewhere/report.csv"));
  app.backend().push_save_answer(std::nullopt);
  const Json options = {{"defaultPath", "report.csv"},
                        {"title", "Save the report"},
                        {"filters", {{{"name", "CSV"}, {"extensions", {"csv", "txt"}}}}}};
  EXPECT_EQ(app.call("plugin:dialog|save", {{"options", options}}), "\"/somewhere/report.csv\"");
  EXPECT_EQ(app.call("plugin:dialog|save", {{"options", options}}), "null") << "a cancelled dialog";

  auto shown = app.backend().save_dialogs();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].default_path, "report.csv");
  EXPECT_EQ(shown[0].title, "Save the report");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "CSV");
  EXPECT_EQ(shown[0].filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  EXPECT_TRUE(app.backend().off_main_calls().empty());
}

TEST(DialogTest, MalformedOptionsShowNoDialog) {
  PluginsApp app;
  // In each options value one field has the wrong type, or a filter lacks its extensions. Each
  // answer must start with the invalid-args error, and no dialog may be recorded.
  for (const Json& options : {Json{{"defaultPath", 3}}, Json{{"filters", "csv"}}, Json{{"filters", {{{"name", "x"}}}}}})
    EXPECT_EQ(app.call("plugin:dialog|save", {{"options", options}}).rfind("error: invalid args", 0), 0u) << options;
  EXPECT_TRUE(app.backend().save_dialogs().empty());
}

TEST(DialogTest, OpenAnswersOnePathOrAList) {
  PluginsApp app;
  app.backend().push_open_answer({"/a.txt"});
  app.backend().push_open_answer({"/a.txt", "/b.txt"});
  // An empty list stands for a cancelled open. Without multiple, one path comes back as a bare
  // string; with multiple, as a list.
  app.backend().push_open_answer({});
  EXPECT_EQ(app.call("plugin:dialog|open"), "\"/a.txt\"");
  EXPECT_EQ(app.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), R"(["/a.txt","/b.txt"])");
  EXPECT_EQ(app.call("plugin:dialog|open"), "null");
}

TEST(DialogTest, AnOpenedFileDoesNotJoinTheFileScope) {
  PluginsApp app;
  // The path lies outside the fs scope. Choosing it in an open dialog does not let fs read it.
  const std::string path = app.folders() / "outside/picked.txt";
  write_file(path, "x");
  app.backend().push_open_answer({path});
  ASSERT_EQ(app.call("plugin:dialog|open"), Json(path).dump());
  EXPECT_EQ(app.call("plugin:fs|read_text_file", {{"path", path}}), "error: forbidden path: " + path);
}

TEST(DialogTest, MessageAndConfirmBoxes) {
  PluginsApp app;
  app.backend().push_message_answer(true);
  app.backend().push_message_answer(false);
  // message takes the first queued answer and confirm the second. Only the confirm box is recorded
  // with a cancel button.
  EXPECT_EQ(app.call("plugin:dialog|message", {{"message", "Saved"}, {"title", "Probe"}, {"kind", "warning"}}), "true");
  EXPECT_EQ(app.call("plugin:dialog|confirm", {{"message", "Delete?"}}), "false");
  auto boxes = app.backend().message_dialogs();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].message, "Saved");
  EXPECT_EQ(boxes[0].title, "Probe");
  EXPECT_EQ(boxes[0].kind, platform::MessageKind::warning);
  EXPECT_FALSE(boxes[0].with_cancel);
  EXPECT_EQ(boxes[1].message, "Delete?");
  EXPECT_TRUE(boxes[1].with_cancel);
}

}  // namespace
