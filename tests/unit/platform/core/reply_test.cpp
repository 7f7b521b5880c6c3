// The answer owed to a page call: sent exactly once, also when nobody sends it, and the one
// hand-over of page work to the main thread.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/commands.hpp"
#include "platform/reply.hpp"
#include "support/app.hpp"

namespace {

using platform::Json;
using platform::Reply;
using platform::Result;

// Every answer a sink received, as "ok <json>" or "error <text>".
struct Answers {
  std::vector<std::string> seen;
  Reply reply() {
    return Reply([this](Result<Json> r) { seen.push_back(r ? "ok " + r->dump() : "error " + r.error().message); });
  }
};

const std::string kDropped = "error " + std::string(Reply::kDropped);

TEST(Reply, EachReplyAnswersExactlyOnce) {
  struct Case {
    const char* what;
    void (*use)(Answers&);
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"sent", [](Answers& a) { a.reply().send(Json(1)); }, {"ok 1"}},
      {"sent an error", [](Answers& a) { a.reply().send(platform::Error("no")); }, {"error no"}},
      {"dropped unsent", [](Answers& a) { (void)a.reply(); }, {kDropped}},
      {"moved, then sent by the new owner",
       [](Answers& a) {
         Reply first = a.reply();
         Reply second = std::move(first);
         second.send(Json("x"));
       },
       {"ok \"x\""}},
      {"replaced by another while still owed",
       [](Answers& a) {
         Reply owed = a.reply();
         owed = a.reply();
         owed.send(Json(2));
       },
       {kDropped, "ok 2"}},
      {"shared by copies, none of which sends",
       [](Answers& a) {
         auto shared = platform::share(a.reply());
         auto copy = shared;
         shared.reset();
       },
       {kDropped}},
  };
  for (const auto& c : cases) {
    Answers answers;
    c.use(answers);
    EXPECT_EQ(answers.seen, c.expected) << c.what;
  }
}

TEST(ReplyDeathTest, ASecondAnswerIsFatal) {
  EXPECT_EXIT(
      {
        Answers answers;
        Reply reply = answers.reply();
        reply.send(Json(1));
        reply.send(Json(2));
      },
      ::testing::ExitedWithCode(101), "a page call was answered twice");
}

TEST(ReplyOnMain, RunsOnTheMainThreadAndAnswersFromThere) {
  vessel_test::TestApp app;
  std::promise<std::pair<bool, std::string>> out;
  platform::reply_on_main(app.app(), Reply([&](Result<Json> r) {
                            out.set_value({app.app().on_main_thread(), r ? r->dump() : r.error().message});
                          }),
                          [&](Reply reply) { reply.send(Json(app.app().on_main_thread())); });
  auto [answered_on_main, body] = out.get_future().get();
  EXPECT_TRUE(answered_on_main);
  EXPECT_EQ(body, "true");
}

TEST(ReplyOnMain, WithTheLoopGoneTheReplyAnswersAnError) {
  vessel_test::TestApp app;
  auto handle = app.app();
  ASSERT_EQ(app.stop(0), 0);
  Answers answers;
  bool ran = false;
  platform::reply_on_main(handle, answers.reply(), [&](Reply reply) {
    ran = true;
    reply.send(Json(nullptr));
  });
  EXPECT_FALSE(ran);
  EXPECT_EQ(answers.seen, std::vector<std::string>{"error the event loop is not running"});
}

// A task the loop takes but never runs (the loop ends first) still answers, with the
// dropped error.
TEST(ReplyOnMain, ATaskDroppedAtTheEndAnswers) {
  std::promise<std::string> out;
  {
    vessel_test::TestApp app;
    std::promise<void> release;
    auto held = release.get_future().share();
    // The loop is busy with this task while the exit and the page's task queue behind it.
    ASSERT_TRUE(app.app().post_to_main([held] { held.wait(); }));
    ASSERT_TRUE(app.app().exit(0).ok());
    platform::reply_on_main(app.app(), Reply([&](Result<Json> r) { out.set_value(r ? r->dump() : r.error().message); }),
                            [](Reply reply) { reply.send(Json("ran")); });
    release.set_value();
    (void)app.stop(0);
  }
  EXPECT_EQ(out.get_future().get(), std::string(Reply::kDropped));
}

}  // namespace
