// Files the program writes back (the settings store, the window placement): one that cannot
// be read back is kept aside before the first write over it, and what interrupted saves left
// behind is cleared at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/json_file.hpp"
#include "platform/json.hpp"
#include "platform/plugins/store.hpp"
#include "platform/plugins/window_state.hpp"
#include "platform/unique_fd.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;
using plugin_files::kMaxReadBackBytes;
namespace fs = std::filesystem;

// Returns the bare names in folder, sorted so callers see a stable order. Because the error_code
// overload is used, a folder that cannot be opened gives an empty list instead of throwing.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// rfind with a start position of 0 can only match at the front, so this is a prefix test on file +
// ".broken-". The stamp's shape is not checked, so a name such as "settings.json.broken-mine"
// passes too; tests that want only real kept copies filter again with kKeptName.
std::vector<std::string> kept_copies(const std::string& folder, const std::string& file) {
  std::vector<std::string> out;
  for (const auto& name : names_in(folder))
    if (name.rfind(file + ".broken-", 0) == 0) out.push_back(name);
  return out;
}

// The kept name: the file's name, ".broken-" and the UTC time of the move.
const std::regex kKeptName(R"(settings\.json\.broken-(\d{8}T\d{6}Z))");

// Gives the current UTC time in the same shape as the kept name's stamp. Its fields are fixed
// width and ordered from most to least significant, so comparing two stamps as strings also
// compares them in time order.
std::string utc_now() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

// Sets both the access time and the modification time to now minus seconds. A failing utimensat
// fails the test through ASSERT, but that only returns from this helper, so the caller goes on.
void make_old(const std::string& path, int seconds) {
  const timespec old[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), old, 0), 0) << path;
}

// Passed as the store's defaults. When the file is unreadable, the store's entries are exactly
// these and nothing more.
const Json kDefaults = {{"shortcut", "CmdOrCtrl+Shift+K"}};

// Each case leaves a file that cannot be read back. Opening falls back to the defaults and leaves
// the file alone. The first save then moves the old bytes aside under a stamped name, reports that
// on standard error, and writes the store anew.
TEST(KeptFiles, ASettingsFileThatDoesNotParseIsKeptAsideByteForByteBeforeTheFirstSave) {
  // The object holds kJsonMaxDepth arrays inside its one member, so the nesting is one level past
  // the bound, and the parser must refuse it with the "nested deeper" reason.
  const std::string deep = "{\"a\":" + std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']') + "}";
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;  // as the line on standard error gives it
  } cases[] = {
      {"cut off", R"({"server_addr": "https://mine.example", "sound_vol)", "is not JSON"},
      {"random bytes", std::string("\x8f\x00\x13\xfe{\xc3\x28\x00\x7f\"", 10), "is not JSON"},
      {"nested too deep", deep, "is nested deeper than " + std::to_string(kJsonMaxDepth) + " levels"},
      {"not an object", R"(["https://mine.example"])", "is not a JSON object"},
      {"invalid UTF-8 outside any string", "{\"a\": 1}\xff", "is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "settings.json";
    write_file(path, c.bytes);
    // Taken before opening. The stamp is made during the later save, so it can be no earlier; with
    // whole-second stamps it may be equal.
    const std::string before = utc_now();

    // With no auto-save, writes happen only at the explicit save() calls below, so the test knows
    // when the move takes place.
    auto store = Store::open(path, {.auto_save = std::nullopt, .defaults = kDefaults});
    EXPECT_EQ(store->entries(), (std::vector<std::pair<std::string, Json>>{{"shortcut", "CmdOrCtrl+Shift+K"}}))
        << "the defaults, and nothing of the file";
    // Opening neither rewrites nor moves the file; keeping a copy aside waits until the first
    // save.
    EXPECT_EQ(read_file(path), c.bytes) << "opening writes nothing";
    EXPECT_TRUE(kept_copies(dir.path(), "settings.json").empty());

    // Gives the save a value of the page's own, which the final parse expects next to the
    // defaults.
    store->set("server_addr", "https://default.example");
    // Capturing only around save() means said holds just the save's report line.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->save().ok());
    const std::string said = testing::internal::GetCapturedStderr();

    const auto kept = kept_copies(dir.path(), "settings.json");
    ASSERT_EQ(kept.size(), 1u);
    std::smatch stamp;
    // regex_match must fit the whole name, so stamp[1] is exactly the stamp and nothing after it.
    ASSERT_TRUE(std::regex_match(kept[0], stamp, kKeptName)) << kept[0];
    // The stamp must lie between the time before opening and the time now. The string comparison
    // is sound because utc_now writes the same fixed-width shape.
    EXPECT_GE(stamp[1].str(), before);
    EXPECT_LE(stamp[1].str(), utc_now());
    EXPECT_EQ(read_file(dir / kept[0]), c.bytes) << "the user's bytes, exactly";
    // The report line is the file's path, the reason, and the full path of the kept copy.
    EXPECT_EQ(said, path + " " + c.reason + ": kept as " + (dir / kept[0]) + " before writing it anew\n");
    EXPECT_EQ(Json::parse(read_file(path)),
              (Json{{"shortcut", "CmdOrCtrl+Shift+K"}, {"server_addr", "https://default.example"}}));

    // Kept once: later saves write over the program's own file.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The second save keeps no new copy, so still exactly one exists.
    EXPECT_EQ(kept_copies(dir.path(), "settings.json").size(), 1u);
  }
}

// What stands at the name decides, not the name: only a regular file of at most the bound is
// read (through a link too); anything else is taken as unreadable at once, without blocking or
// reading it, and is kept aside, as it is, before the first save.
TEST(KeptFiles, OnlyARegularFileWithinTheBoundIsReadAndAnythingElseIsKeptAsItIs) {
  // A valid object padded with 'x' so that head, padding and tail add up to exactly
  // kMaxReadBackBytes. This checks that a file of the bound's own size is still read.
  const std::string at_bound = [] {
    const std::string head = R"({"server_addr": "https://mine.example", "pad": ")", tail = "\"}";
    return head + std::string(kMaxReadBackBytes - head.size() - tail.size(), 'x') + tail;
  }();
  // Returns a maker that creates the file and sets its length with ftruncate without writing any
  // data. The file past the bound therefore costs no writing of that many bytes.
  const auto sparse = [](std::uint64_t size) {
    return [size](const std::string& path) {
      const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0) << path;
    };
  };
  const std::string mine = R"({"server_addr": "https://mine.example"})";
  using Check = std::function<bool(const std::string& path)>;
  const Check holds_mine = [&](const std::string& path) { return read_file(path) == mine; };
  // symlink_status looks at the entry at the name itself, not at what a link leads to. So here,
  // and in of_size and folder_kept, a link never counts as the thing it points to.
  const Check is_fifo = [](const std::string& path) { return fs::is_fifo(fs::symlink_status(path)); };
  // True only while the name is still a link with exactly this target text, which shows that
  // nothing replaced it and nothing was written through it.
  const auto links_to = [](std::string target) -> Check {
    return [target](const std::string& path) { return fs::is_symlink(path) && fs::read_symlink(path) == target; };
  };
  const auto of_size = [](std::uint64_t size) -> Check {
    return [size](const std::string& path) {
      return fs::is_regular_file(fs::symlink_status(path)) && fs::file_size(path) == size;
    };
  };
  // True only if the folder still stands and its one file still holds what the maker wrote, so the
  // folder was kept together with its contents.
  const Check folder_kept = [](const std::string& path) {
    return fs::is_directory(fs::symlink_status(path)) && read_file(path + "/inside") == "the user's";
  };
  // Shared by the FIFO, the /dev/zero link and the folder. Following the link still finds a
  // character device, not a regular file.
  const std::string not_regular = "is not a regular file";
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::optional<std::string> reason;  // nothing: read; else as the line on standard error gives it
    Check is_it;                        // what stands at the name until the save; the kept copy
  } cases[] = {
      {"a regular file", [&](const std::string& path) { write_file(path, mine); }, std::nullopt, holds_mine},
      {"a regular file at the bound", [&](const std::string& path) { write_file(path, at_bound); }, std::nullopt,
       of_size(kMaxReadBackBytes)},
      {"a link to a regular file",
       [&](const std::string& path) {
         write_file(path + ".real", mine);
         // A relative target resolves against the link's own folder, so the link leads to
         // settings.json.real beside it.
         fs::create_symlink("settings.json.real", path);
       },
       std::nullopt, links_to("settings.json.real")},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, not_regular, is_fifo},
      {"a link to /dev/zero", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, not_regular,
       links_to("/dev/zero")},
      {"a folder", [](const std::string& path) { write_file(path + "/inside", "the user's"); }, not_regular,
       folder_kept},
      {"a file one byte past the bound", sparse(kMaxReadBackBytes + 1),
       "is larger than " + std::to_string(kMaxReadBackBytes >> 20) + " MiB", of_size(kMaxReadBackBytes + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "settings.json";
    c.make(path);

    // A FIFO that blocked the open is released by a writer that opens and closes it.
    auto opening = std::async(std::launch::async, [&] {
      return Store::open(path, {.auto_save = std::nullopt, .defaults = kDefaults});
    });
    if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "opening did not return";
      // With O_NONBLOCK, a write open of a FIFO that no reader has open fails at once instead of
      // waiting, so this rescue cannot hang either. The fd is closed when the scope ends.
      const UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    // get() waits for the opening thread, which the writer above has let go if it was stuck.
    auto store = opening.get();
    // With a reason, nothing of the file is read, so the entries are only the defaults. Otherwise
    // the member from the file must be there.
    if (c.reason) {
      EXPECT_EQ(store->entries(), (std::vector<std::pair<std::string, Json>>{{"shortcut", "CmdOrCtrl+Shift+K"}}))
          << "the defaults";
    } else {
      EXPECT_EQ(store->get("server_addr"), Json("https://mine.example"));
    }
    // After opening, the name still holds exactly what the maker put there.
    EXPECT_TRUE(c.is_it(path)) << "opening touches nothing";

    store->set("sound_volume", 40);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->save().ok());
    const std::string said = testing::internal::GetCapturedStderr();
    const auto kept = kept_copies(dir.path(), "settings.json");
    // is_regular_file follows links, so in the link case this passes because the link's target is
    // a regular file.
    ASSERT_TRUE(fs::is_regular_file(path)) << "what the save wrote is a regular file";
    Json saved = Json::parse(read_file(path));
    EXPECT_EQ(saved["sound_volume"], 40);
    if (!c.reason) {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(kept.empty());
      EXPECT_EQ(saved["server_addr"], "https://mine.example");
      // Only the link case makes a ".real" file. The save wrote through the link into its target
      // and left the link in place.
      if (fs::exists(path + ".real")) {
        EXPECT_TRUE(c.is_it(path)) << "the link is still a link";
        EXPECT_EQ(Json::parse(read_file(path + ".real")), saved) << "written through the link";
      }
      // Readable cases keep no copy, so the checks on kept copies below apply only to cases with a
      // reason.
      continue;
    }
    ASSERT_EQ(kept.size(), 1u);
    // The kept name holds the very object that stood there: still a FIFO, a link with the same
    // target, a folder with its file, or a file of the same size.
    EXPECT_TRUE(c.is_it(dir / kept[0])) << "kept as it was";
    EXPECT_EQ(said, path + " " + *c.reason + ": kept as " + (dir / kept[0]) + " before writing it anew\n");
    // The name is now a regular file and not a link. Unlike the readable link case, the link to
    // /dev/zero was moved aside, not written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the name is the program's own file again";
    // The new file has only the defaults and the new value; nothing of the unreadable object got
    // in.
    EXPECT_EQ(saved, (Json{{"shortcut", "CmdOrCtrl+Shift+K"}, {"sound_volume", 40}}));
  }
}

// Neither an empty file nor a valid object is kept aside, and the save prints nothing for either.
TEST(KeptFiles, FilesThatLoseNothingAreNotKept) {
  // Each literal is copied into a std::string, so SCOPED_TRACE shows which content failed.
  for (const std::string bytes : {"", R"({"server_addr": "https://mine.example"})"}) {
    SCOPED_TRACE(bytes);
    TempDir dir;
    write_file(dir / "settings.json", bytes);
    auto store = Store::open(dir / "settings.json", {.auto_save = std::nullopt});
    store->set("k", 1);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->save().ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(kept_copies(dir.path(), "settings.json").empty());
  }
}

// One bad byte in one value costs that byte: every other member is read, and the file as it
// was is still kept, since the next save writes U+FFFD where the byte was.
TEST(KeptFiles, InvalidUtf8InOneValueCostsOnlyThatByte) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  // server_addr is clean; note holds two stretches of bytes that are not valid UTF-8.
  const std::string bytes = "{\"server_addr\": \"https://mine.example\", \"note\": \"caf\xe9 \xed\xa0\x80!\"}";
  write_file(path, bytes);
  auto store = Store::open(path, {.auto_save = std::nullopt});
  EXPECT_EQ(store->get("server_addr"), Json("https://mine.example"));
  // The expected note has one U+FFFD for each of the four bytes in the value that are not valid
  // UTF-8, while the text around them is kept.
  EXPECT_EQ(store->get("note"), Json("caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"));

  testing::internal::CaptureStderr();
  ASSERT_TRUE(store->save().ok());
  const std::string said = testing::internal::GetCapturedStderr();
  const auto kept = kept_copies(dir.path(), "settings.json");
  ASSERT_EQ(kept.size(), 1u);
  // The kept copy is byte for byte the old file, invalid bytes included, even though the store did
  // read its members.
  EXPECT_EQ(read_file(dir / kept[0]), bytes);
  EXPECT_EQ(said, path + " has invalid UTF-8 (read as U+FFFD): kept as " + (dir / kept[0]) +
                      " before writing it anew\n");
  // The clean member comes through the rewrite unchanged.
  EXPECT_EQ(Json::parse(read_file(path))["server_addr"], "https://mine.example");
}

TEST(KeptFiles, TheNewestFiveCopiesAreKeptAndNothingElseIsTouched) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  std::vector<std::string> older;
  // Six stamped copies, one per day, oldest first. Their stamps sort before any stamp made now, so
  // the new copy becomes the seventh and the newest.
  for (int day = 1; day <= 6; ++day) {
    older.push_back("settings.json.broken-2020010" + std::to_string(day) + "T000000Z");
    write_file(dir / older.back(), "old " + std::to_string(day));
  }
  // Not ours to prune: names of another shape.
  const std::vector<std::string> others = {"settings.json.broken-mine", "settings.json.bak",
                                           "settings.json.broken-20200101T000000Z.txt"};
  // These share the prefix but not the stamp's shape. kept_copies still lists the first and the
  // third, so the set below filters them out with kKeptName.
  for (const auto& name : others) write_file(dir / name, "the user's");
  // "{cut" is not JSON, so the save keeps it aside as the seventh copy.
  write_file(path, "{cut");

  auto store = Store::open(path, {.auto_save = std::nullopt});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(store->save().ok());
  (void)testing::internal::GetCapturedStderr();

  const auto kept = kept_copies(dir.path(), "settings.json");
  std::set<std::string> copies;
  for (const auto& name : kept)
    if (std::regex_match(name, kKeptName)) copies.insert(name);
  ASSERT_EQ(copies.size(), 5u);
  // Stamps sort in time order as strings, so the set's last element is the copy this save just
  // made.
  const std::string newest = *copies.rbegin();
  EXPECT_EQ(read_file(dir / newest), "{cut");
  // Seven copies pruned to five: the two oldest, older[0] and older[1], are gone, and the four
  // next to them remain beside the new one.
  EXPECT_EQ(copies, (std::set<std::string>{older[2], older[3], older[4], older[5], newest}));
  for (const auto& name : others) EXPECT_EQ(read_file(dir / name), "the user's") << name;
}

// Both saves most likely fall within one second and so share a stamp. The second copy must get a
// name of its own rather than overwrite the first.
TEST(KeptFiles, TwoKeptInOneSecondGetNamesOfTheirOwn) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  for (const char* bytes : {"{first", "{second"}) {
    write_file(path, bytes);
    auto store = Store::open(path, {.auto_save = std::nullopt});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store->save().ok());
    (void)testing::internal::GetCapturedStderr();
  }
  const auto kept = kept_copies(dir.path(), "settings.json");
  ASSERT_EQ(kept.size(), 2u);
  // Compared as a set, so the check holds whichever name got which content.
  std::set<std::string> contents = {read_file(dir / kept[0]), read_file(dir / kept[1])};
  EXPECT_EQ(contents, (std::set<std::string>{"{first", "{second"}));
}

// The window state file lives in the app's config folder. Starting the app leaves it as it is; the
// save when the app stops keeps it aside.
TEST(KeptFiles, TheWindowStateFileIsKeptTheSameWay) {
  UserFolders xdg;
  const std::string path = xdg.app_config() + "/.window-state.json";
  const std::string bytes = R"({"main": {"width": 900, "height")";
  write_file(path, bytes);
  AppOptions options;
  options.identifier = xdg.identifier();
  options.windows = {"main"};
  TestApp app(plugins(make_window_state_plugin()), options);
  EXPECT_EQ(read_file(path), bytes);
  testing::internal::CaptureStderr();
  // stop() returns the app's exit code, and 0 means the exit save did not fail the app.
  EXPECT_EQ(app.stop(), 0);  // the exit save
  const std::string said = testing::internal::GetCapturedStderr();

  const auto kept = kept_copies(xdg.app_config(), ".window-state.json");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(xdg.app_config() + "/" + kept[0]), bytes);
  // find rather than a full comparison, since the app may write other lines to standard error as
  // it stops.
  EXPECT_NE(said.find(path + " is not JSON: kept as "), std::string::npos) << said;
  // The rewritten file holds the app's own entry for the "main" window.
  EXPECT_TRUE(Json::parse(read_file(path)).contains("main"));
}

TEST(StaleTemporaries, OnlyOldTemporariesOfOurOwnSavesAreRemovedAtOpening) {
  TempDir dir;
  const std::string path = dir / "settings.json";
  write_file(path, R"({"k": 1})");
  // removed is true only for a file whose name is a dot, "settings.json.", then six letters or
  // digits, and which is old enough. Ages of 120 and 3600 s are removed; age 0 is left.
  const struct {
    std::string name;
    bool folder;
    int age;  // seconds
    bool removed;
  } files[] = {
      {".settings.json.Ab12Cd", false, 3600, true},
      {".settings.json.zzzzzz", false, 120, true},
      {".settings.json.Xy34Zw", false, 0, false},       // a save that may be in flight
      {".settings.json.Ab12C", false, 3600, false},     // not the temporary's shape
      {".settings.json.Ab12Cd7", false, 3600, false},
      {".settings.json.Ab-2Cd", false, 3600, false},
      {".other.json.Ab12Cd", false, 3600, false},       // another file's
      {"settings.json.Ab12Cd", false, 3600, false},
      {".settings.json.Qq11Rr", true, 3600, false},     // a folder
  };
  for (const auto& f : files) {
    if (f.folder) {
      fs::create_directory(dir / f.name);
    } else {
      // Half an object, as an interrupted save would leave.
      write_file(dir / f.name, "{\"half\": ");
    }
    // The age is set after writing, because writing resets the times to now; the folder is aged
    // the same way.
    make_old(dir / f.name, f.age);
  }

  auto store = Store::open(path, {.auto_save = std::nullopt});
  // Checked against opening alone: each entry exists exactly when it was not to be removed.
  for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.removed) << f.name;
  // The real file is still read, whatever the sweep did.
  EXPECT_EQ(store->get("k"), Json(1));
}

TEST(StaleTemporaries, TheWindowStatePluginClearsItsOwnAtStart) {
  UserFolders xdg;
  // The file's name starts with a dot already; its temporaries have two.
  const std::string stale = xdg.app_config() + "/..window-state.json.Ab12Cd";
  write_file(stale, "{");
  // An hour old, like the temporaries removed in the test above.
  make_old(stale, 3600);
  AppOptions options;
  options.identifier = xdg.identifier();
  options.windows = {"main"};
  TestApp app(plugins(make_window_state_plugin()), options);
  // Gone already after start, before any save the stop would make.
  EXPECT_FALSE(fs::exists(stale));
  app.stop();
}

}  // namespace
