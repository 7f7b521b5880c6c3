// Page events as the shell's listeners receive them, and the framework's event-name check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.hpp"
#include "platform/runtime.hpp"
#include "support/app.hpp"

namespace {

using platform::Json;
using vessel_test::TestApp;

// What the core script sends for `emit(name, value)`: the value's JSON.stringify text, and no
// payload member at all for emit(name).
std::string emit_body(const std::string& name, const std::optional<std::string>& stringified) {
  Json body = {{"event", name}};
  if (stringified) body["payload"] = *stringified;
  return body.dump();
}

// Waits until `count` texts have arrived (the listeners run on workers, after the reply).
struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::Event> events;

  void push(const platform::Event& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    arrived.notify_all();
  }
  std::vector<platform::Event> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
    return events;
  }
};

TEST(PagePayloads, ArriveAsTheJsonTextThePageSent) {
  struct Case {
    const char* what;
    std::optional<std::string> stringified;  // JSON.stringify(value) on the page
    std::string text;                        // what the shell's listener gets
  };
  const std::vector<Case> cases = {
      {"a string keeps its quotes", "\"en\"", "\"en\""},
      {"a number is its digits", "3", "3"},
      {"a negative fraction", "-2.5", "-2.5"},
      {"no payload", std::nullopt, "null"},
      {"an explicit null", "null", "null"},
      {"an object as the page wrote it", "{\"b\":1,\"a\":[true,null]}", "{\"b\":1,\"a\":[true,null]}"},
      {"non-ASCII text", "\"\xE4\xB8\xAD\xE6\x96\x87\"", "\"\xE4\xB8\xAD\xE6\x96\x87\""},
  };
  Inbox inbox;
  TestApp app({}, [&](platform::App& a) {
    a.listen_any("app:probe", [&](const platform::Event& e) { inbox.push(e); });
    return platform::Result<void>{};
  });
  for (const auto& c : cases) {
    auto reply = app.invoke("plugin:event|emit", emit_body("app:probe", c.stringified));
    ASSERT_TRUE(reply.ok) << c.what << ": " << reply.body;
  }
  auto events = inbox.wait_for(cases.size());
  ASSERT_EQ(events.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].payload, cases[i].text) << cases[i].what;
    EXPECT_EQ(events[i].name, "app:probe");
  }
}

TEST(PagePayloads, TextThatIsNotJsonIsRefused) {
  Inbox inbox;
  TestApp app({}, [&](platform::App& a) {
    a.listen_any("app:probe", [&](const platform::Event& e) { inbox.push(e); });
    return platform::Result<void>{};
  });
  auto reply = app.invoke("plugin:event|emit", emit_body("app:probe", std::string("en\"")));
  EXPECT_FALSE(reply.ok);
  // Still delivered in order afterwards: the refusal did not jam the queue.
  ASSERT_TRUE(app.invoke("plugin:event|emit", emit_body("app:probe", std::string("1"))).ok);
  auto events = inbox.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "1");
}

struct NameCase {
  const char* name;
  bool valid;
};

const NameCase kNames[] = {
    {"app:unread", true},
    {"tray:set-availability", true},
    {"a/b_c-d:e", true},
    {"UPPER:Case09", true},
    {"\xC3\xA9v\xC3\xA9nement", true},           // letters with accents
    {"\xE4\xBA\x8B\xE4\xBB\xB6", true},           // CJK letters
    {"\xD9\xA3", true},                           // an Arabic-Indic digit
    {"", false},
    {"app unread", false},
    {"app.unread", false},
    {"app:unread!", false},
    {"app\"x", false},
    {"\xF0\x9F\x98\x80", false},                  // an emoji is no letter
    {"\xC3", false},                              // cut-off UTF-8
    {"\xC0\xAF", false},                          // overlong "/"
    {"\xED\xA0\x80", false},                      // a surrogate
};

// Bytes beyond ASCII as \xNN, so every case has a name of its own.
void PrintTo(const NameCase& c, std::ostream* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  *out << '"';
  for (unsigned char b : std::string_view(c.name)) {
    if (b >= 0x20 && b < 0x7F) {
      *out << static_cast<char>(b);
    } else {
      *out << "\\x" << kHex[b >> 4] << kHex[b & 15];
    }
  }
  *out << '"';
}

// The page's JSON text for a name; bytes that are not UTF-8 become U+FFFD, as in a real page.
std::string page_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

class EventNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(EventNames, AreCheckedTheSameWayEverywhere) {
  const auto& c = GetParam();
  EXPECT_EQ(platform::is_valid_event_name(c.name), c.valid);

  TestApp app;
  // A shell emit: an error for an invalid name (the emitters drop it), fine otherwise.
  EXPECT_EQ(app.app().emit_to("main", c.name, Json(1)).ok(), c.valid);
  EXPECT_EQ(app.app().emit(c.name, Json(1)).ok(), c.valid);
  // The page's emit and listen: refused for an invalid name, never fatal.
  EXPECT_EQ(app.invoke("plugin:event|emit", page_json({{"event", c.name}})).ok, c.valid);
  EXPECT_EQ(app.invoke("plugin:event|listen", page_json({{"event", c.name}, {"handler", 7}})).ok, c.valid);

  // A shell listener: registration of an invalid name is a broken invariant.
  if (c.valid) {
    auto id = app.app().listen_any(c.name, [](const platform::Event&) {});
    app.app().unlisten(id);
  } else {
    EXPECT_EXIT(app.app().listen_any(c.name, [](const platform::Event&) {}), ::testing::ExitedWithCode(101),
                "invalid event name");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EventNames, ::testing::ValuesIn(kNames));

// Several page senders at once: the shell's listeners never overlap, every event arrives
// once, and each sender's events keep their order.
TEST(PageEventDelivery, OneAtATimeInSenderOrder) {
  constexpr int kSenders = 6;
  constexpr int kPerSender = 60;
  std::atomic<int> in_flight{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> off_worker{0};
  Inbox inbox;
  const auto listener = [&](const platform::Event& e) {
    if (in_flight.fetch_add(1) != 0) overlaps.fetch_add(1);
    if (!platform::runtime::on_worker()) off_worker.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));  // widens any overlap
    in_flight.fetch_sub(1);
    inbox.push(e);
  };
  TestApp app({}, [&](platform::App& a) {
    // Two listeners of one name: the second must not start while the first runs either.
    a.listen_any("app:seq", listener);
    a.listen_any("app:seq", listener);
    return platform::Result<void>{};
  });

  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      std::vector<std::future<platform::IpcResponse>> replies;
      // Sent without waiting for each answer, like the page's fire-and-forget emits.
      for (int i = 0; i < kPerSender; ++i) {
        const std::string payload = Json({{"s", s}, {"i", i}}).dump();
        replies.push_back(app.backend().invoke("main", "main", vessel_test::local_page(), "plugin:event|emit",
                                               emit_body("app:seq", payload)));
      }
      for (auto& r : replies) EXPECT_TRUE(r.get().ok);
    });
  }
  for (auto& t : senders) t.join();

  auto events = inbox.wait_for(2 * kSenders * kPerSender);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(2 * kSenders * kPerSender));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(off_worker.load(), 0);

  std::map<platform::ListenerId, std::vector<int>> last_seen;  // per listener, per sender
  std::map<std::pair<platform::ListenerId, int>, int> count;
  for (const auto& e : events) {
    const auto payload = Json::parse(e.payload);
    const int s = payload["s"], i = payload["i"];
    auto& last = last_seen.try_emplace(e.id, kSenders, -1).first->second;
    EXPECT_EQ(i, last[s] + 1) << "sender " << s << " out of order";
    last[s] = i;
    ++count[{e.id, s}];
  }
  ASSERT_EQ(last_seen.size(), 2u);
  for (const auto& [key, n] : count) EXPECT_EQ(n, kPerSender);
}

// A listener removed while an event is on its way is not called for it.
TEST(PageEventDelivery, UnlistenedListenerIsNotCalled) {
  Inbox inbox;
  std::atomic<int> removed_calls{0};
  platform::ListenerId doomed = 0;
  TestApp app({}, [&](platform::App& a) {
    a.listen_any("app:one", [&](const platform::AppHandle& handle, const platform::Event& e) {
      handle.unlisten(doomed);  // ends the next listener of the same event
      inbox.push(e);
    });
    doomed = a.listen_any("app:one", [&](const platform::Event&) { removed_calls.fetch_add(1); });
    return platform::Result<void>{};
  });
  ASSERT_TRUE(app.invoke("plugin:event|emit", emit_body("app:one", std::string("1"))).ok);
  ASSERT_EQ(inbox.wait_for(1).size(), 1u);
  ASSERT_TRUE(app.invoke("plugin:event|emit", emit_body("app:one", std::string("2"))).ok);
  ASSERT_EQ(inbox.wait_for(2).size(), 2u);
  EXPECT_EQ(removed_calls.load(), 0);
}

}  // namespace
