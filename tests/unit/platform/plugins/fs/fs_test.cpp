/*
 * Drives the fs plugin through PluginsApp.call with JSON arguments and checks both the text answer
 * and what ends up on disk. Writes below the home and tmp user folders are expected to succeed,
 * and writes below outside, or anywhere reached by "..", a link or a relative path, are expected
 * to be refused. A path becomes usable only after plugin:dialog|save has returned it, so a test
 * queues the answer with push_save_answer and calls the dialog before the fs command it expects to
 * pass. Resource ids from open and read_text_file_lines are parsed back as JSON and passed to the
 * follow-up commands.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/platform/plugins/plugins_app.hpp"
#include "platform/plugins/fs.hpp"

namespace {
using namespace vessel_test;
using platform::Json;
namespace stdfs = std::filesystem;

// Every byte value, so that nothing on the way treats the data as text.
std::string all_bytes() {
  std::string bytes;
  // Appends the 256 byte values in order, from 0 to 255, so the result is 259 bytes long.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The explicit length 3 is needed because the literal begins with NUL bytes, which would
  // otherwise end the string at once.
  return bytes + std::string("\0\0\xff", 3);
}

// The command takes JSON text, so the raw bytes travel Base64-encoded in "data".
Json write_args(const std::string& path, const std::string& bytes) {
  return {{"path", path}, {"data", platform::base64_encode(bytes)}};
}

TEST(FsWriteFileTest, WritesTheBytesInsideTheUserFolders) {
  PluginsApp app;
  const auto& f = app.folders();
  // Each path must give "null", the answer of a command with no result. The cases include a name
  // with a space and a nested folder.
  for (const std::string& path : {f / "home/notes.bin", f / "home/Downloads/invoice 7.pdf", f / "tmp/x"}) {
    EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, all_bytes())), "null") << path;
    EXPECT_EQ(read_file(path), all_bytes()) << path;
  }
}

TEST(FsWriteFileTest, ReplacesAnOlderFileWhole) {
  PluginsApp app;
  const std::string path = app.folders() / "home/Downloads/a.txt";
  // The old content is longer than the new one. A write that overwrote without truncating would
  // leave "newuch longer old content", since "new" replaces only "a m".
  write_file(path, "a much longer old content");
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, "new")), "null");
  EXPECT_EQ(read_file(path), "new");
}

// Paths that leave the user folders, by name, through "..", or through a link.
TEST(FsWriteFileTest, RefusesEveryWayOutOfTheFolders) {
  PluginsApp app;
  const auto& f = app.folders();
  // The relative target is resolved against f/home, so escape points at f/outside.
  stdfs::create_directory_symlink("../outside", f / "home/escape");
  // The link's target does not exist yet, so a write through it would create outside/target.txt.
  stdfs::create_symlink(f / "outside/target.txt", f / "home/Downloads/link.txt");
  const std::string cases[] = {
      f / "outside/x.txt",
      f / "home/../outside/x.txt",
      f / "home/Downloads/../../outside/x.txt",
      f / "home/escape/x.txt",
      f / "home/Downloads/link.txt",
      f / "home",  // the folder itself is not below it
      "relative/x.txt",
      "",
  };
  for (const auto& path : cases) {
    // The error repeats the path exactly as sent, so the empty case expects "error: forbidden
    // path: " followed by nothing.
    EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, "data")), "error: forbidden path: " + path);
  }
  // Also catches a write that followed the file link and created target.txt.
  EXPECT_TRUE(stdfs::is_empty(f / "outside")) << "a refused write left a file";
}

TEST(FsWriteFileTest, AFileChosenInTheSaveDialogIsAdmittedWhereverItLies) {
  PluginsApp app;
  const auto& f = app.folders();
  const std::string chosen = f / "outside/report.csv";
  // Queues the path that the next plugin:dialog|save returns. The write below is admitted only
  // because that call comes first.
  app.backend().push_save_answer(chosen);
  ASSERT_EQ(app.call("plugin:dialog|save", {{"options", {{"defaultPath", "report.csv"}}}}), Json(chosen).dump());

  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(chosen, "a,b\n")), "null");
  EXPECT_EQ(read_file(chosen), "a,b\n");
  // Only that file: its neighbours stay out.
  const std::string sibling = f / "outside/report.csv.bak";
  // Shares the chosen name as a prefix and is still refused, so the grant is not a prefix match.
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(sibling, "x")), "error: forbidden path: " + sibling);
}

TEST(FsWriteFileTest, AChosenNameWithWildcardCharactersAdmitsOnlyItself) {
  PluginsApp app;
  const auto& f = app.folders();
  // The asterisk is a literal character of the file name. The grant must not act as a glob that
  // also matches secret.txt.
  const std::string chosen = f / "outside/*.txt";
  app.backend().push_save_answer(chosen);
  ASSERT_EQ(app.call("plugin:dialog|save"), Json(chosen).dump());

  const std::string other = f / "outside/secret.txt";
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(other, "x")), "error: forbidden path: " + other);
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(chosen, "y")), "null");
  EXPECT_EQ(read_file(chosen), "y");
  EXPECT_FALSE(stdfs::exists(other));
}

TEST(FsWriteFileTest, DataThatIsNoBase64WritesNothing) {
  PluginsApp app;
  const std::string path = app.folders() / "home/x.bin";
  // Covers a string with characters outside the alphabet, a string of alphabet characters that is
  // still not valid Base64, an array and null. All of them give the same error.
  for (const Json& data : {Json("not base64!"), Json("QUJD="), Json::array({1, 2, 3}), Json(nullptr)}) {
    EXPECT_EQ(app.call("plugin:fs|write_file", {{"path", path}, {"data", data}}),
              "error: invalid args `data`: expected Base64 text")
        << data;
  }
  // A rejected payload creates no file, not even an empty one.
  EXPECT_FALSE(stdfs::exists(path));
}

TEST(FsWriteFileTest, CreateNewRefusesAnExistingFile) {
  PluginsApp app;
  const std::string path = app.folders() / "home/kept.txt";
  write_file(path, "kept");
  Json args = write_args(path, "lost");
  args["options"] = {{"createNew", true}};
  // The rfind at 0 is a prefix test. The system's reason that follows is not pinned down.
  EXPECT_EQ(app.call("plugin:fs|write_file", args).rfind("error: cannot open " + path, 0), 0u);
  EXPECT_EQ(read_file(path), "kept");
}

// The read operations carry no path scope in the grant: only dialog choices are readable.
TEST(FsReadTest, ReadsFindOnlyFilesChosenInADialog) {
  PluginsApp app;
  const auto& f = app.folders();
  const std::string home_file = f / "home/Downloads/a.txt";
  write_file(home_file, "line 1\r\nline 2\n");
  // mkdir is refused here as well, even though it is not a read.
  for (const char* op : {"exists", "read_file", "read_text_file", "read_text_file_lines", "read_dir", "mkdir"}) {
    EXPECT_EQ(app.call(std::string("plugin:fs|") + op, {{"path", home_file}}), "error: forbidden path: " + home_file)
        << op;
  }

  app.backend().push_save_answer(home_file);
  ASSERT_EQ(app.call("plugin:dialog|save"), Json(home_file).dump());
  EXPECT_EQ(app.call("plugin:fs|exists", {{"path", home_file}}), "true");
  // The text comes back unchanged, CRLF included.
  EXPECT_EQ(app.call("plugin:fs|read_text_file", {{"path", home_file}}), Json("line 1\r\nline 2\n").dump());
  EXPECT_EQ(app.call("plugin:fs|read_file", {{"path", home_file}}),
            Json(platform::base64_encode("line 1\r\nline 2\n")).dump());

  const std::string rid = app.call("plugin:fs|read_text_file_lines", {{"path", home_file}});
  // A resource id comes back as JSON, and anything starting with "error" is a failure answer.
  ASSERT_NE(rid.rfind("error", 0), 0u) << rid;
  const Json next = {{"rid", Json::parse(rid)}};
  // Lines are split at both CRLF and LF, and the line endings are dropped.
  EXPECT_EQ(app.call("plugin:fs|read_text_file_lines_next", next), "\"line 1\"");
  EXPECT_EQ(app.call("plugin:fs|read_text_file_lines_next", next), "\"line 2\"");
  // null marks the end of the file. After it the id is released, so the next call reports it
  // invalid, quoting the id as it was sent.
  EXPECT_EQ(app.call("plugin:fs|read_text_file_lines_next", next), "null");
  EXPECT_EQ(app.call("plugin:fs|read_text_file_lines_next", next), "error: resource id " + rid + " is invalid");
}

TEST(FsOpenTest, AnOpenedFileTakesWritesByResourceId) {
  PluginsApp app;
  const std::string path = app.folders() / "home/Downloads/log.txt";
  const std::string rid =
      app.call("plugin:fs|open", {{"path", path}, {"options", {{"write", true}, {"create", true}}}});
  ASSERT_NE(rid.rfind("error", 0), 0u) << rid;
  for (const char* part : {"one ", "two"}) {
    // Each write answers with the byte count as text: "4" for "one ", then "3" for "two".
    EXPECT_EQ(app.call("plugin:fs|write", {{"rid", Json::parse(rid)}, {"data", platform::base64_encode(part)}}),
              std::to_string(std::string(part).size()));
  }
  // The second write continues where the first stopped, giving "one two".
  EXPECT_EQ(read_file(path), "one two");

  const std::string outside = app.folders() / "outside/log.txt";
  EXPECT_EQ(app.call("plugin:fs|open", {{"path", outside}, {"options", {{"write", true}, {"create", true}}}}),
            "error: forbidden path: " + outside);
  EXPECT_EQ(app.call("plugin:fs|write", {{"rid", 999}, {"data", ""}}), "error: resource id 999 is invalid");
}

TEST(FsTest, TheScopeKeysAreNoOperations) {
  PluginsApp app;
  // A scope key name is not registered as a command, so calling it fails like any unknown command.
  EXPECT_EQ(app.call("plugin:fs|scope-app-index"), "error: Command scope-app-index not found");
}

struct Base64Case {
  std::string bytes, text;
};

TEST(Base64Test, EncodesAndDecodesTheStandardAlphabet) {
  // The texts of 0 to 4 bytes show every amount of padding, and the two binary cases bring in the
  // '/' and '+' characters. Each case is checked in both directions.
  const Base64Case cases[] = {{"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},
                              {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"},
                              {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(platform::base64_encode(c.bytes), c.text);
    EXPECT_EQ(platform::base64_decode(c.text), c.bytes) << c.text;
  }
  EXPECT_EQ(platform::base64_decode("Zm8"), "fo");  // padding may be left out
  // Each entry must fail: a length Base64 cannot have, padding where none fits or too much of it,
  // the URL-safe '-' and '_', an inner space, padding at the start, and leftover bits that are not
  // zero.
  for (const char* bad : {"Z", "Zm9v=", "Zm===", "Zm-_", "Zh==", "Zm 9v", "=Zm9"})
    EXPECT_FALSE(platform::base64_decode(bad)) << bad;
}

}  // namespace
