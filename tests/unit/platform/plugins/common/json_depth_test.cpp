// Every JSON text the program takes from outside is held to one nesting limit: at the limit it
// is taken, one level deeper it is refused like malformed text, and a text nested 100,000
// levels deep is refused without the stack that building or writing it back would take.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json.hpp"
#include "platform/plugins/store.hpp"
#include "platform/plugins/updater.hpp"
#include "platform/plugins/window_state.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;

constexpr std::size_t kLimit = kJsonMaxDepth;
constexpr std::size_t kVeryDeep = 100000;

// `depth` nested arrays.
std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::string kTooDeep = "nested deeper than " + std::to_string(kLimit) + " levels";

const PageOrigin kLocal{ExecutionContext::local, "vessel://localhost/index.html"};

// What the page's listeners of one event name heard, waited for by count.
class Heard {
 public:
  void add(std::string payload) {
    std::lock_guard lock(mutex_);
    payloads_.push_back(std::move(payload));
    changed_.notify_all();
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return payloads_.size() >= count; });
    return payloads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> payloads_;
};

// Window main with a local page that may make the named calls.
AppOptions granting(const UserFolders& xdg, std::vector<std::string> commands) {
  AppOptions options;
  options.identifier = xdg.identifier();
  options.windows = {"main"};
  options.allowed_commands = std::move(commands);
  return options;
}

// An emit from the page; whether the shell's listener got `expected` as its payload text. A
// refused emit is followed by one the shell must hear, so "not heard" is seen, not waited out.
bool page_emit_reaches_shell(const std::string& body, const std::string& expected) {
  UserFolders xdg;
  TestApp app({}, granting(xdg, {"plugin:event|emit"}));
  Heard heard;
  app.app().listen_any("probe:deep", [&](const Event& e) { heard.add(e.payload); });
  auto answer = app.backend().invoke("main", "main", kLocal, "plugin:event|emit", body).get();
  (void)app.backend().invoke("main", "main", kLocal, "plugin:event|emit", R"({"event":"probe:deep","payload":"1"})")
      .get();
  const auto payloads = heard.wait_for(answer.ok ? 2 : 1);
  app.stop();
  if (!answer.ok) {
    EXPECT_EQ(payloads, std::vector<std::string>{"1"}) << "a refused emit reaches nobody";
    return false;
  }
  EXPECT_EQ(payloads.size(), 2u);
  return !payloads.empty() && payloads.front() == expected;
}

struct EntryPoint {
  const char* name;
  // Whether the entry point takes a text nesting `depth` levels (each builds its own text).
  std::function<bool(std::size_t depth)> takes;
};

const std::vector<EntryPoint>& entry_points() {
  static const std::vector<EntryPoint> points = {
      {"a bridge call's arguments",
       [](std::size_t depth) {
         UserFolders xdg;
         TestApp app({}, granting(xdg, {"plugin:app|version"}));
         const std::string body = R"({"deep":)" + arrays(depth - 1) + "}";
         auto answer = app.backend().invoke("main", "main", kLocal, "plugin:app|version", body).get();
         app.stop();
         if (!answer.ok) {
           EXPECT_EQ(answer.body, "invalid arguments: " + kTooDeep);
         }
         return answer.ok;
       }},
      {"an event payload sent as a value",
       [](std::size_t depth) {
         return page_emit_reaches_shell(R"({"event":"probe:deep","payload":)" + arrays(depth - 1) + "}",
                                        arrays(depth - 1));
       }},
      {"an event payload sent as JSON text",
       [](std::size_t depth) {
         return page_emit_reaches_shell(R"({"event":"probe:deep","payload":")" + arrays(depth) + "\"}",
                                        arrays(depth));
       }},
      {"the settings file",
       [](std::size_t depth) {
         TempDir dir;
         write_file(dir / "settings.json", R"({"server_addr":"https://a.example","deep":)" + arrays(depth - 1) + "}");
         auto store = Store::open(dir / "settings.json", {.auto_save = std::nullopt});
         const bool took = store->has("deep");
         EXPECT_EQ(store->has("server_addr"), took) << "the file is taken whole or not at all";
         return took;
       }},
      {"the window-state file",
       [](std::size_t depth) {
         UserFolders xdg;
         write_file(xdg.app_config() + "/.window-state.json",
                    R"({"main":{"width":900,"height":700,"deep":)" + arrays(depth - 2) + "}}");
         TestApp app(plugins(make_window_state_plugin()), granting(xdg, {}));
         const int width = app.backend().window("main")->placement.width;
         app.stop();
         return width == 900;
       }},
      {"the update answer",
       [](std::size_t depth) {
         const std::string body = R"({"version":"1.0.4","deep":)" + arrays(depth - 1) +
                                  R"(,"platforms":{"linux-x86_64":{"url":"https://h.example/u.run","signature":"c2ln"}}})";
         auto found = read_update_answer(body, SemVer::parse("1.0.3").value(), "linux", "x86_64");
         if (!found) {
           EXPECT_EQ(found.error().message, "the update answer is not a JSON object");
         }
         return found.ok() && found->has_value();
       }},
  };
  return points;
}

TEST(JsonDepth, EveryEntryPointTakesTheLimitAndRefusesDeeper) {
  const struct {
    std::size_t depth;
    bool taken;
  } depths[] = {{kLimit, true}, {kLimit + 1, false}, {kVeryDeep, false}};
  for (const auto& point : entry_points()) {
    for (const auto& d : depths) {
      SCOPED_TRACE(std::string(point.name) + ", " + std::to_string(d.depth) + " levels");
      EXPECT_EQ(point.takes(d.depth), d.taken);
    }
  }
}

TEST(JsonDepth, TheParserCountsStructureNotBrackets) {
  const struct {
    const char* what;
    std::string text;
    std::optional<std::string> error;  // nothing: parsed
  } cases[] = {
      {"at the limit", arrays(kLimit), std::nullopt},
      {"objects and arrays mixed at the limit",
       [] {
         std::string open, close;
         for (std::size_t i = 0; i < kLimit / 2; ++i) open += R"({"a":[)", close += "]}";
         return open + close;
       }(),
       std::nullopt},
      {"brackets inside a string do not nest", "[\"" + std::string(kVeryDeep, '[') + "\"]", std::nullopt},
      {"one over", arrays(kLimit + 1), kTooDeep},
      {"very deep", arrays(kVeryDeep), kTooDeep},
      {"very deep and never closed", std::string(kVeryDeep, '['), kTooDeep},
      {"cut off", R"({"a": [1, 2)", "not JSON"},
      {"invalid UTF-8 in a string", "[\"\xff\"]", "not JSON"},
      {"empty", "", "not JSON"},
      {"trailing text", "[] []", "not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_json(c.text);
    EXPECT_EQ(parsed.ok(), !c.error);
    if (c.error && !parsed) {
      EXPECT_EQ(parsed.error().message, *c.error);
    }
    if (parsed) {
      EXPECT_EQ(*parsed, Json::parse(c.text));
    }
    EXPECT_EQ(is_json(c.text), !c.error);
  }
}

// What a page can put into the store, the next start can read back: the bridge's limit on the
// arguments leaves room for the file's own level.
TEST(JsonDepth, TheDeepestValueAPageCanStoreReadsBackAfterARestart) {
  UserFolders xdg;
  {
    TestApp app(plugins(make_store_plugin()),
                granting(xdg, {"plugin:store|load", "plugin:store|set", "plugin:store|save"}));
    ASSERT_EQ(app.call("plugin:store|load", {{"path", "settings.json"}}), "1");
    // {"rid", "key", "value"}: the arguments are one level above the value.
    const std::string deepest = R"({"rid":1,"key":"deep","value":)" + arrays(kLimit - 1) + "}";
    const std::string deeper = R"({"rid":1,"key":"deeper","value":)" + arrays(kLimit) + "}";
    EXPECT_TRUE(app.backend().invoke("main", "main", kLocal, "plugin:store|set", deepest).get().ok);
    EXPECT_FALSE(app.backend().invoke("main", "main", kLocal, "plugin:store|set", deeper).get().ok);
    EXPECT_EQ(app.call("plugin:store|save", {{"rid", 1}}), "null");
    app.stop();
  }
  auto again = Store::open(xdg.app_data() + "/settings.json", {.auto_save = std::nullopt});
  ASSERT_TRUE(again->has("deep"));
  EXPECT_EQ(*again->get("deep"), Json::parse(arrays(kLimit - 1)));
  EXPECT_FALSE(again->has("deeper"));
}

}  // namespace
