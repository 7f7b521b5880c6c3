#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/reply.hpp"
#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;
using platform::Json;

TEST(DialogTest, SaveShowsTheOptionsAndAnswersTheChoice) {
  PluginsApp app;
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
  for (const Json& options : {Json{{"defaultPath", 3}}, Json{{"filters", "csv"}}, Json{{"filters", {{{"name", "x"}}}}}})
    EXPECT_EQ(app.call("plugin:dialog|save", {{"options", options}}).rfind("error: invalid args", 0), 0u) << options;
  EXPECT_TRUE(app.backend().save_dialogs().empty());
}

TEST(DialogTest, OpenAnswersOnePathOrAList) {
  PluginsApp app;
  app.backend().push_open_answer({"/a.txt"});
  app.backend().push_open_answer({"/a.txt", "/b.txt"});
  app.backend().push_open_answer({});
  EXPECT_EQ(app.call("plugin:dialog|open"), "\"/a.txt\"");
  EXPECT_EQ(app.call("plugin:dialog|open", {{"options", {{"multiple", true}}}}), R"(["/a.txt","/b.txt"])");
  EXPECT_EQ(app.call("plugin:dialog|open"), "null");
}

TEST(DialogTest, AnOpenedFileDoesNotJoinTheFileScope) {
  PluginsApp app;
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

namespace dialog_loop {
using platform::Json;
using vessel_test::PluginsApp;

std::future<platform::IpcResponse> call_later(PluginsApp& app, const std::string& command, const Json& args) {
  const platform::PageOrigin local{platform::ExecutionContext::local, "vessel://localhost/index.html"};
  return app.backend().invoke("main", "main", local, command, args.dump());
}

constexpr auto kLimit = std::chrono::seconds(20);  // a deadline for a fault, never a measurement

// An open dialog holds nothing up: while it waits for the user, other main-thread work of the
// page runs, and the dialog's own task runs once (a nested loop would run it again, or run
// other tasks inside it).
TEST(DialogLoopTest, OtherWorkRunsWhileADialogIsOpen) {
  PluginsApp app;
  app.backend().hold_dialogs();
  auto saved = call_later(app, "plugin:dialog|save", {{"options", {{"defaultPath", "a.txt"}}}});
  ASSERT_TRUE(app.backend().wait_for_open_dialogs(1, kLimit)) << "the save dialog never opened";

  EXPECT_EQ(app.call("plugin:notification|notify", {{"title", "while open"}}), "null");
  EXPECT_EQ(app.call("plugin:clipboard-manager|write_text", {{"text", "copied"}}), "null");
  ASSERT_EQ(app.backend().notifications().size(), 1u);
  EXPECT_EQ(app.backend().clipboard(), std::vector<std::string>{"copied"});

  EXPECT_EQ(saved.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answered before the user did";
  EXPECT_EQ(app.backend().save_dialogs().size(), 1u);
  EXPECT_EQ(app.backend().open_dialog_count(), 1u);

  ASSERT_TRUE(app.backend().answer_save(std::string("/chosen/a.txt")));
  ASSERT_EQ(saved.wait_for(kLimit), std::future_status::ready);
  auto answer = saved.get();
  EXPECT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "\"/chosen/a.txt\"");
  EXPECT_EQ(app.backend().save_dialogs().size(), 1u) << "the dialog's task ran again";
  EXPECT_EQ(app.backend().open_dialog_count(), 0u);
  EXPECT_FALSE(app.backend().answer_save(std::nullopt)) << "no dialog is left to answer";
  EXPECT_TRUE(app.backend().off_main_calls().empty());
  EXPECT_EQ(app.backend().duplicate_replies(), 0u);
}

// Two boxes at once: each answers its own call.
TEST(DialogLoopTest, EachOpenDialogAnswersItsOwnCall) {
  PluginsApp app;
  app.backend().hold_dialogs();
  auto first = call_later(app, "plugin:dialog|confirm", {{"message", "first?"}});
  ASSERT_TRUE(app.backend().wait_for_open_dialogs(1, kLimit));
  auto second = call_later(app, "plugin:dialog|confirm", {{"message", "second?"}});
  ASSERT_TRUE(app.backend().wait_for_open_dialogs(2, kLimit));
  ASSERT_TRUE(app.backend().answer_message(false));
  ASSERT_TRUE(app.backend().answer_message(true));
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(first.get().body, "false");
  EXPECT_EQ(second.get().body, "true");
}

// A dialog still open when the loop ends answers its call with an error, once.
TEST(DialogLoopTest, ADialogOpenAtTheEndAnswersWithAnError) {
  auto app = std::make_unique<PluginsApp>();
  app->backend().hold_dialogs();
  auto opened = call_later(*app, "plugin:dialog|open", Json::object());
  ASSERT_TRUE(app->backend().wait_for_open_dialogs(1, kLimit));
  app.reset();  // exits, ending the loop
  ASSERT_EQ(opened.wait_for(kLimit), std::future_status::ready);
  auto answer = opened.get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, platform::Reply::kDropped);
}

}  // namespace dialog_loop
