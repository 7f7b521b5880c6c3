// The settings store as shell and page use it: opening any file, sharing one object per
// path, the auto-save after the last change, the exit save, the written form, and a writer
// killed mid-save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "platform/plugins/store.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;
using namespace std::chrono_literals;

// Every store command a page may call; start() grants exactly these, so a command left out here
// would come back as an ACL error instead of reaching the plugin.
const std::vector<std::string> kStoreCommands = {
    "plugin:store|load",   "plugin:store|get",   "plugin:store|set",     "plugin:store|delete",
    "plugin:store|has",    "plugin:store|keys",  "plugin:store|values",  "plugin:store|entries",
    "plugin:store|length", "plugin:store|save",  "plugin:store|reload",  "plugin:store|clear",
    "plugin:store|reset",  "plugin:store|get_store"};

class StoreTest : public ::testing::Test {
 protected:
  // The identifier matches the test's user folders, so a page's relative store path such as
  // settings.json lands in xdg.app_data().
  std::unique_ptr<TestApp> start() {
    AppOptions options;
    options.identifier = xdg.identifier();
    options.allowed_commands = kStoreCommands;
    return std::make_unique<TestApp>(plugins(make_store_plugin()), options);
  }
  std::string settings_path() const { return xdg.app_data() + "/settings.json"; }
  // Reads the whole settings file as JSON; call it only once a save has written the file.
  Json file_json() const { return Json::parse(read_file(settings_path())); }

  UserFolders xdg;
};

// Copies the store's entries into one JSON object so a whole table can be compared with a single
// EXPECT_EQ.
Json table_of(const Store& store) {
  Json out = Json::object();
  for (auto& [key, value] : store.entries()) out[key] = value;
  return out;
}

// Waits (without a deadline that matters) for a condition that a runtime task makes true.
template <class F>
bool eventually(F condition) {
  // About ten seconds of polling, 1000 rounds of 10 ms, then one last check so a condition that
  // turns true at the very end still counts.
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST_F(StoreTest, OpeningTakesAnyJsonObjectAndLeavesOtherFilesAloneUntilTheNextSave) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    Json table;
  };
  // Anything that is not a JSON object (no file, an array, cut-off, foreign or empty text) opens
  // as an empty table; an object is taken as it stands, even with a member of an unexpected type
  // such as shortcut 5.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, Json::object()},
      {"an array", "[1, 2, 3]", Json::object()},
      {"cut-off text", R"({"server_addr": "https://a.example", "shortc)", Json::object()},
      {"not JSON", "server_addr=https://a.example", Json::object()},
      {"empty file", "", Json::object()},
      {"a member of the wrong type", R"({"shortcut": 5})", {{"shortcut", 5}}},
      {"compact", R"({"a":1,"b":[true,null],"c":{"d":"e"}})", {{"a", 1}, {"b", {true, nullptr}}, {"c", {{"d", "e"}}}}},
      {"any white space", "\n\t{ \"a\" :\r\n 1 }  \n", {{"a", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's input and whatever its save wrote, so every case opens exactly
    // its own file.
    std::filesystem::remove_all(xdg.app_data());
    if (c.file) write_file(settings_path(), *c.file);

    auto app = start();
    auto store = settings_store(app->app());
    ASSERT_TRUE(store.ok()) << store.error().message;
    EXPECT_EQ(table_of(**store), c.table);
    // Only the wrong-type case has shortcut, so get must hand back that 5 unchanged there and
    // nothing in every other case.
    EXPECT_EQ((*store)->get("shortcut"), c.table.contains("shortcut") ? std::optional<Json>(5) : std::nullopt);
    // Opening never writes.
    if (c.file) {
      EXPECT_EQ(read_file(settings_path()), *c.file);
    } else {
      EXPECT_FALSE(file_exists(settings_path()));
    }

    // The next save holds what the table had plus what was written since.
    (*store)->set("server_addr", "https://b.example");
    // For the non-object cases this save replaces the original text, e.g. the array [1, 2, 3]
    // becomes an object holding only server_addr.
    ASSERT_TRUE((*store)->save().ok());
    Json expected = c.table;
    expected["server_addr"] = "https://b.example";
    EXPECT_EQ(file_json(), expected);
    app->stop();
  }
}

TEST_F(StoreTest, AMemberTheProgramDoesNotKnowSurvivesEverySave) {
  write_file(settings_path(), R"({"server_addr": "https://a.example", "custom": {"kept": [1, "two"]}})");
  auto app = start();
  // The page's first load gets resource id 1, which every later call passes as rid.
  std::string rid = app->call("plugin:store|load", {{"path", "settings.json"}});
  ASSERT_EQ(rid, "1");
  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 1}, {"key", "sound_volume"}, {"value", 40}}), "null");
  EXPECT_EQ(app->call("plugin:store|save", {{"rid", 1}}), "null");
  // custom is never named by any call, yet the explicit save writes it back intact.
  EXPECT_EQ(file_json()["custom"], Json::parse(R"({"kept": [1, "two"]})"));

  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 1}, {"key", "shortcut"}, {"value", "Alt+K"}}), "null");
  app->stop();  // the exit save
  // Stopping the app must have written the later shortcut change, and custom must have survived
  // that second write as well.
  Json file = file_json();
  EXPECT_EQ(file["custom"], Json::parse(R"({"kept": [1, "two"]})"));
  EXPECT_EQ(file["sound_volume"], 40);
  EXPECT_EQ(file["shortcut"], "Alt+K");
}

TEST_F(StoreTest, ShellAndPageShareOneObjectSoThePagesSetIsSeenBeforeAnySave) {
  auto app = start();
  auto shell = settings_store(app->app());
  ASSERT_TRUE(shell.ok());

  // Every spelling of the path reaches the same store.
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "settings.json"}}), "1");
  // A second load with other options and a ./ spelling still answers id 1: the resolved path picks
  // the store, not the options.
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "./settings.json"}, {"options", {{"autoSave", false}}}}), "1");
  EXPECT_EQ(app->call("plugin:store|get_store", {{"path", "settings.json"}}), "1");
  // get_store only finds a store already loaded; other.json never was, so the answer is null.
  EXPECT_EQ(app->call("plugin:store|get_store", {{"path", "other.json"}}), "null");

  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 1}, {"key", "shortcut"}, {"value", "CmdOrCtrl+Alt+J"}}), "null");
  EXPECT_EQ((*shell)->get("shortcut"), Json("CmdOrCtrl+Alt+J"));
  // Asking the shell for the settings store again yields the very same object, compared by
  // pointer.
  EXPECT_EQ(settings_store(app->app()).value().get(), shell.value().get());

  // And the other way round.
  (*shell)->set("server_addr", "https://c.example");
  // get answers with a pair of the value and whether the key exists, so the shell's unsaved set
  // shows here as found.
  EXPECT_EQ(app->call("plugin:store|get", {{"rid", 1}, {"key", "server_addr"}}), R"(["https://c.example",true])");
  app->stop();
}

TEST_F(StoreTest, ManySetsWithinTheWaitGiveOneWrite) {
  // A store of its own with a wait long enough for the fifty sets on any machine (a
  // sanitizer build included): the test then never depends on how fast they were.
  std::filesystem::create_directories(xdg.app_data());
  platform::StoreOptions options;
  options.auto_save = 1500ms;
  auto store = platform::Store::open(settings_path(), options);

  // Every finished write renames a new file onto settings.json.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch is on the folder, since settings.json does not exist before the first write.
  ASSERT_GE(::inotify_add_watch(watch, xdg.app_data().c_str(), IN_MOVED_TO), 0);

  // All fifty sets land well inside one wait, so a single write should hold the last value, 49.
  for (int i = 0; i < 50; ++i) store->set("sound_volume", i);

  ASSERT_TRUE(eventually([&] { return file_exists(settings_path()); }));
  std::this_thread::sleep_for(400ms);  // room for any further (wrong) write to land
  int writes = 0;
  // Aligned so the bytes can be read as inotify_event records.
  alignas(inotify_event) char buffer[4096];
  // The descriptor is non-blocking, so the loop stops once read finds no more queued events.
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      // Events naming other files in the folder are not counted.
      if (event->len && std::string(event->name) == "settings.json") ++writes;
      // Each record is the fixed header followed by len bytes of name; this steps to the next
      // record.
      p += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(file_json()["sound_volume"], 49);
}

TEST_F(StoreTest, AChangeIsWrittenWithoutAnExplicitSave) {
  auto app = start();
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "settings.json"}}), "1");
  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 1}, {"key", "server_addr"}, {"value", "https://d.example"}}), "null");
  // No save call is made, so only the auto-save can produce the file; eventually waits for it
  // before it is read.
  ASSERT_TRUE(eventually([&] { return file_exists(settings_path()); }));
  EXPECT_EQ(file_json(), Json::parse(R"({"server_addr": "https://d.example"})"));
  app->stop();
}

TEST_F(StoreTest, EveryOpenStoreIsSavedAtExit) {
  auto app = start();
  // No auto-save: only the exit can write this one.
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "quiet.json"}, {"options", {{"autoSave", false}}}}), "1");
  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 1}, {"key", "a"}, {"value", 1}}), "null");
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "settings.json"}}), "2");
  EXPECT_EQ(app->call("plugin:store|set", {{"rid", 2}, {"key", "b"}, {"value", 2}}), "null");
  // A pause in which an auto-save could run; quiet.json must still be missing afterwards because
  // its auto-save is off.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(file_exists(xdg.app_data() + "/quiet.json"));

  // stop returns the app's exit code, 0 here, and by then both stores, with and without auto-save,
  // must be on disk.
  EXPECT_EQ(app->stop(), 0);
  EXPECT_EQ(Json::parse(read_file(xdg.app_data() + "/quiet.json")), Json::parse(R"({"a": 1})"));
  EXPECT_EQ(file_json(), Json::parse(R"({"b": 2})"));
}

TEST_F(StoreTest, ThePagesOperations) {
  write_file(xdg.app_data() + "/page.json", R"({"a": 1})");
  auto app = start();
  auto call = [&](const std::string& op, Json args) {
    // Every step targets resource 1, the store loaded just below.
    args["rid"] = 1;
    return app->call("plugin:store|" + op, args);
  };
  // The defaults do not enter the table on this load: the first steps see only the file's {"a":
  // 1}, and the defaults appear only after reset.
  ASSERT_EQ(app->call("plugin:store|load", {{"path", "page.json"}, {"options", {{"defaults", {{"d", true}}}}}}), "1");
  struct Step {
    std::string op;
    Json args;
    std::string answer;
  };
  // Steps run in order on one store and each answer depends on those before, e.g. the second
  // delete of a answers false because the first already removed it.
  const std::vector<Step> steps = {
      {"get", {{"key", "a"}}, "[1,true]"},
      {"get", {{"key", "missing"}}, "[null,false]"},
      {"set", {{"key", "b"}, {"value", {{"nested", {1, 2}}}}}, "null"},
      {"has", {{"key", "b"}}, "true"},
      {"keys", Json::object(), R"(["a","b"])"},
      {"values", Json::object(), R"([1,{"nested":[1,2]}])"},
      {"entries", Json::object(), R"([["a",1],["b",{"nested":[1,2]}]])"},
      {"length", Json::object(), "2"},
      {"delete", {{"key", "a"}}, "true"},
      {"delete", {{"key", "a"}}, "false"},
      {"has", {{"key", "a"}}, "false"},
      {"reload", Json::object(), "null"},  // back to the file's {"a": 1}
      {"keys", Json::object(), R"(["a"])"},
      {"reset", Json::object(), "null"},  // to the defaults
      {"entries", Json::object(), R"([["d",true]])"},
      {"clear", Json::object(), "null"},
      {"length", Json::object(), "0"},
      {"get", Json::object(), "error: invalid args `key`: expected a string"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.op + " " + step.args.dump());
    EXPECT_EQ(call(step.op, step.args), step.answer);
  }
  // An id never handed out is refused with an error naming it.
  EXPECT_EQ(app->call("plugin:store|get", {{"rid", 7}, {"key", "a"}}), "error: resource id 7 is invalid");
  app->stop();
}

TEST_F(StoreTest, APageCannotNameAFileOutsideTheDataFolder) {
  auto app = start();
  // Paths that climb above the data folder, an absolute path and the empty path must each be
  // refused.
  for (std::string path : {"../escape.json", "sub/../../escape.json", "/tmp/escape.json", ""}) {
    SCOPED_TRACE(path);
    // rfind from position 0 can only match at the start, so this checks that the answer begins
    // with "error: ".
    EXPECT_EQ(app->call("plugin:store|load", {{"path", path}}).rfind("error: ", 0), 0u);
  }
  // A subfolder inside the data folder is accepted and still gets id 1, so none of the refused
  // loads used up an id.
  EXPECT_EQ(app->call("plugin:store|load", {{"path", "sub/inside.json"}}), "1");
  app->stop();
}

TEST_F(StoreTest, TheWrittenForm) {
  struct Case {
    const char* name;
    Json table;
    std::string text;
  };
  // Each case pins the exact bytes of a save: two-space indent, one member per line, empty
  // containers kept on one line, no trailing newline, UTF-8 written as is, and quote, backslash
  // and newline escaped.
  const std::vector<Case> cases = {
      {"empty", Json::object(), "{}"},
      {"flat", {{"server_addr", "https://a.example"}, {"sound_volume", 80}},
       "{\n  \"server_addr\": \"https://a.example\",\n  \"sound_volume\": 80\n}"},
      {"nested", {{"a", {{"b", {1, {{"c", nullptr}}}}}}, {"e", Json::array()}, {"o", Json::object()}},
       "{\n  \"a\": {\n    \"b\": [\n      1,\n      {\n        \"c\": null\n      }\n    ]\n  },\n"
       "  \"e\": [],\n  \"o\": {}\n}"},
      {"non-ASCII kept as UTF-8", {{"name", "坐席 é"}, {"quote", "a\"b\\c\n"}},
       "{\n  \"name\": \"坐席 é\",\n  \"quote\": \"a\\\"b\\\\c\\n\"\n}"},
      {"numbers", {{"f", 1.5}, {"n", -3}, {"t", true}}, "{\n  \"f\": 1.5,\n  \"n\": -3,\n  \"t\": true\n}"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With auto_save empty only the explicit save below writes; every case reuses the same file.
    auto store = Store::open(dir / "form.json", {.auto_save = std::nullopt});
    // The store opens with the previous case's table from the file, so clearing first leaves only
    // this case's members.
    store->clear();
    for (auto it = c.table.begin(); it != c.table.end(); ++it) store->set(it.key(), *it);
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(read_file(dir / "form.json"), c.text);
  }
}

TEST_F(StoreTest, SaveCreatesTheMissingFolders) {
  TempDir dir;
  // Three folder levels that do not exist yet; save must create all of them before writing.
  auto store = Store::open(dir / "a/b/c/s.json", {.auto_save = std::nullopt});
  store->set("k", 1);
  ASSERT_TRUE(store->save().ok());
  EXPECT_EQ(read_file(dir / "a/b/c/s.json"), "{\n  \"k\": 1\n}");
}

// A writer killed at any moment leaves the old file or the new one, never a mix or a stub.
TEST_F(StoreTest, AProcessKilledDuringASaveLeavesAWholeFile) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  // 256 KiB (262144 bytes) per payload makes each save long enough for a kill to land inside it.
  const std::size_t payload_size = 256 << 10;
  // A version's payload repeats one letter, 'a' plus version mod 26, e.g. version 1000027 gives 15
  // and so 'p'; any other content means two saves were mixed.
  auto version_of = [&](const Json& file) {
    std::int64_t v = file.at("version").get<std::int64_t>();
    const std::string& payload = file.at("payload").get_ref<const std::string&>();
    EXPECT_EQ(payload, std::string(payload_size, static_cast<char>('a' + v % 26))) << "torn file at version " << v;
    return v;
  };
  {
    // Version 0 with an all-'a' payload is the whole file every round starts from.
    auto first = Store::open(path, {.auto_save = std::nullopt});
    first->set("version", 0);
    first->set("payload", std::string(payload_size, 'a'));
    ASSERT_TRUE(first->save().ok());
  }

  // A fixed seed gives the same kill delays on every run.
  std::mt19937 random(12345);
  std::set<std::int64_t> seen;
  for (int round = 1; round <= 30; ++round) {
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      auto store = Store::open(path, {.auto_save = std::nullopt});
      for (std::int64_t i = 0;; ++i) {
        // Versions are round*1000000+i, e.g. 3000002 for the third save of round 3, so none
        // repeats across rounds.
        std::int64_t v = round * 1000000 + i;
        store->set("version", v);
        store->set("payload", std::string(payload_size, static_cast<char>('a' + v % 26)));
        (void)store->save();
        (void)!::write(progress[1], "s", 1);
      }
    }
    ::close(progress[1]);
    // Once one save is through the child is in its loop: kill it somewhere in a later save.
    char byte;
    // Blocks until the child reports its first finished save.
    ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    // Waits 0 to 39999 microseconds, so the kill falls somewhere in a later save.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);

    // Parsing with exceptions off turns bad text into a value that is not an object, which the
    // next assertion reports.
    Json file = Json::parse(read_file(path), nullptr, false);
    ASSERT_TRUE(file.is_object()) << "round " << round << ": the file does not parse";
    // version_of also fails the test when the payload letter does not match the version.
    seen.insert(version_of(file));
  }
  // The kills did land between saves of new versions, not only before the first one.
  EXPECT_GT(seen.size(), 5u);
}

// Without the store plugin, asking for the settings store ends the process with code 101 and this
// message on standard error.
TEST(StoreWithoutPluginTest, OpeningTheSettingsStoreIsFatal) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, which
  // suits an app that may start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UserFolders xdg;
  EXPECT_EXIT(
      {
        TestApp app({}, AppOptions{});
        (void)settings_store(app.app());
      },
      ::testing::ExitedWithCode(101), "the store plugin is not registered");
}

}  // namespace
