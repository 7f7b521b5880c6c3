// The opener's address check and the file system's path check, on a real folder tree with
// real symbolic links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/permissions.hpp"

using namespace platform;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

const Scope kOpenUrlScope{{Json{{"url", "http://**"}}, Json{{"url", "https://**"}}}, {}};
// Each save location is written as a folder variable, which the resolver from the fixture turns
// into a real folder.
const Scope kSaveLocationScope{{Json{{"path", "$HOME/**"}}, Json{{"path", "$DOWNLOAD/**"}}, Json{{"path", "$DESKTOP/**"}},
                                Json{{"path", "$DOCUMENT/**"}}, Json{{"path", "$TEMP/**"}}},
                               {}};
// Stands for a plugin scope that exists but carries no entries.
const Scope kEmptyFsScope{};

struct UrlCase {
  const char* url;
  bool admitted;
};

class OpenUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(OpenUrl, AdmitsOnlyWhatTheScopeAllows) {
  // One grant scope and no plugin scope, which is all the address check consults here.
  Admission admission{{&kOpenUrlScope}, nullptr};
  auto result = check_open_url(admission, GetParam().url);
  ASSERT_EQ(result.ok(), GetParam().admitted) << GetParam().url;
  if (!result.ok()) {
    EXPECT_EQ(result.error().message, std::string("Not allowed to open url ") + GetParam().url);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenUrl,
                         ::testing::Values(UrlCase{"http://example.com", true},
                                           UrlCase{"https://example.com/a/b?c=d#e", true},
                                           UrlCase{"https://", true}, UrlCase{"mailto:agent@example.com", false},
                                           UrlCase{"tel:+15551234", false}, UrlCase{"file:///etc/passwd", false},
                                           UrlCase{"javascript:alert(1)", false}, UrlCase{"HTTP://example.com", false},
                                           UrlCase{"http:/example.com", false}, UrlCase{" https://example.com", false},
                                           UrlCase{"", false}));

// A deny entry in the same scope overrides an allow, and an admission with no scopes refuses every
// address.
TEST(OpenUrlScope, DenyWinsAndNoScopeAdmitsNothing) {
  Scope with_deny = kOpenUrlScope;
  with_deny.deny = {Json{{"url", "https://evil.example/**"}}};
  Admission admission{{&with_deny}, nullptr};
  EXPECT_TRUE(check_open_url(admission, "https://good.example/").ok());
  EXPECT_FALSE(check_open_url(admission, "https://evil.example/x").ok());
  EXPECT_FALSE(check_open_url(Admission{}, "https://good.example/").ok());
}

// A temporary tree standing for a user's folders:
//   root/home/{Downloads,Desktop,Documents}  root/tmp  root/outside
//   root/home-link -> home                   (the $HOME the resolver reports)
//   home/escape -> ../outside                (a link out of the allowed folders)
//   home/dangling -> ../outside/new.txt      (a link to a file not yet there)
//   home/loop-a <-> home/loop-b
//   home/Downloads/docs -> ../Documents      (a link that stays inside)
class PathCheck : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX to make a fresh directory. The root is canonicalised so that
  // expected paths built from it compare equal to the resolved paths the check returns, even if
  // the temp directory itself sits behind a link.
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "path-check-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(templ.data()));
    root = fs::canonical(templ);
    for (auto dir : {"home/Downloads", "home/Desktop", "home/Documents", "tmp", "outside"})
      fs::create_directories(root / dir);
    std::ofstream(root / "outside" / "secret.txt") << "x";
    // The absolute target makes home-link a second name for home, which is what $HOME reports
    // below.
    fs::create_directory_symlink(root / "home", root / "home-link");
    // Relative link targets count from the link's own directory, so escape points at root/outside.
    fs::create_directory_symlink("../outside", root / "home" / "escape");
    fs::create_symlink("../outside/new.txt", root / "home" / "dangling");
    fs::create_symlink("loop-b", root / "home" / "loop-a");
    fs::create_symlink("loop-a", root / "home" / "loop-b");
    fs::create_directory_symlink("../Documents", root / "home" / "Downloads" / "docs");
    // Only $HOME goes through a link; the other variables name real folders.
    folders_ = {{"$HOME", p("home-link")},
                {"$DOWNLOAD", p("home/Downloads")},
                {"$DESKTOP", p("home/Desktop")},
                {"$DOCUMENT", p("home/Documents")},
                {"$TEMP", p("tmp")}};
  }
  void TearDown() override { fs::remove_all(root); }

  std::string p(const std::string& relative) const { return (root / relative).string(); }
  // The lambda reads folders_ through this at call time, so tests that edit folders_ after SetUp
  // change what the check resolves. Unknown variables yield nullopt.
  FolderResolver folders() const {
    return [this](std::string_view variable) -> std::optional<std::string> {
      auto it = folders_.find(std::string(variable));
      if (it == folders_.end()) return std::nullopt;
      return it->second;
    };
  }
  // Behaves like a file write: the save-location grant plus the empty fs plugin scope. The
  // run-time scope is empty unless a test passes one.
  Result<CheckedPath> check(std::string_view path, const Scope& runtime = Scope{}) const {
    Admission write_file{{&kSaveLocationScope}, &kEmptyFsScope};
    return check_fs_path(write_file, runtime, folders(), path);
  }

  fs::path root;
  std::map<std::string, std::string> folders_;
};

// Results are canonical: links are followed and "." and ".." are folded, even through parts that
// do not exist yet, such as "sub" or "new/deeper".
TEST_F(PathCheck, AdmitsFilesUnderEachFolderAndReturnsTheResolvedPath) {
  const std::pair<std::string, std::string> cases[] = {
      {p("home/notes.txt"), p("home/notes.txt")},
      {p("home/Downloads/report.pdf"), p("home/Downloads/report.pdf")},
      {p("home/Desktop/a.txt"), p("home/Desktop/a.txt")},
      {p("home/Documents/new/deeper/x.txt"), p("home/Documents/new/deeper/x.txt")},
      {p("tmp/x.bin"), p("tmp/x.bin")},
      // Through the linked $HOME, and through a link that stays inside.
      {p("home-link/Documents/a.txt"), p("home/Documents/a.txt")},
      {p("home/Downloads/docs/a.txt"), p("home/Documents/a.txt")},
      {p("home/Desktop/./sub/../b.txt"), p("home/Desktop/b.txt")},
  };
  for (const auto& [given, resolved] : cases) {
    auto result = check(given);
    ASSERT_TRUE(result.ok()) << given << ": " << result.error().message;
    EXPECT_EQ(result->path, resolved) << given;
  }
}

// Every refusal quotes the path exactly as given, in the message "forbidden path: " followed by
// the path.
TEST_F(PathCheck, RefusesPathsThatLeaveTheFolders) {
  const std::string cases[] = {
      p("outside/secret.txt"),
      p("home/Downloads/../../outside/secret.txt"),
      p("home/Downloads/missing/../../../outside/x"),  // ".." past a folder that does not exist
      p("home/escape/secret.txt"),                     // a link out
      p("home/escape/../outside/secret.txt"),          // ".." climbs from the link's target
      p("home/dangling"),                              // writing would create outside/new.txt
      p("home/loop-a"),
      "relative/notes.txt",
      "",
      p("home") + "/a\0/../../outside/x"s,
  };
  // With $HOME given as the linked folder and as the real one: either way nothing leaks.
  for (const auto& home : {p("home-link"), p("home")}) {
    // The cases are rerun with each $HOME, so an escape cannot pass by way of one spelling of the
    // folder.
    folders_["$HOME"] = home;
    for (const auto& path : cases) {
      auto result = check(path);
      ASSERT_FALSE(result.ok()) << path << " admitted as " << result->path << " with $HOME " << home;
      EXPECT_EQ(result.error().message, "forbidden path: " + path);
    }
  }
}

// A run-time entry admits exactly that path outside every folder; its sibling and the same path
// without the run-time scope are refused.
TEST_F(PathCheck, TheDialogsChoiceIsAdmittedAnywhereButNothingBesideIt) {
  Scope runtime;
  runtime.allow = {Json{{"path", p("outside/chosen.txt")}}};
  EXPECT_TRUE(check(p("outside/chosen.txt"), runtime).ok());
  EXPECT_FALSE(check(p("outside/other.txt"), runtime).ok());
  EXPECT_FALSE(check(p("outside/chosen.txt")).ok());
}

// With no grant scopes and an empty plugin scope, the only admission comes from the run-time entry
// for that exact file.
TEST_F(PathCheck, TheEmptyPluginScopeAddsNothing) {
  // A granted operation without a scope of its own: only the run-time scope can admit.
  Admission read_file{{}, &kEmptyFsScope};
  EXPECT_FALSE(check_fs_path(read_file, Scope{}, folders(), p("home/Downloads/a.txt")).ok());
  Scope runtime;
  runtime.allow = {Json{{"path", p("home/Downloads/a.txt")}}};
  EXPECT_TRUE(check_fs_path(read_file, runtime, folders(), p("home/Downloads/a.txt")).ok());
}

// A deny wins whether it sits in a grant scope ($HOME/.ssh) or in the run-time scope ($DOWNLOAD).
TEST_F(PathCheck, ADenyEntryWinsOverAnAllow) {
  Scope guarded = kSaveLocationScope;
  guarded.deny = {Json{{"path", "$HOME/.ssh/**"}}};
  Admission admission{{&guarded}, &kEmptyFsScope};
  EXPECT_FALSE(check_fs_path(admission, Scope{}, folders(), p("home/.ssh/id_ed25519")).ok());
  EXPECT_TRUE(check_fs_path(admission, Scope{}, folders(), p("home/notes.txt")).ok());

  Scope runtime_deny;
  runtime_deny.deny = {Json{{"path", "$DOWNLOAD/**"}}};
  EXPECT_FALSE(check(p("home/Downloads/a.txt"), runtime_deny).ok());
}

// An empty variable value and a missing variable each leave their entry admitting nothing, while
// $DOWNLOAD still works.
TEST_F(PathCheck, AnUnknownOrEmptyFolderAdmitsNothing) {
  folders_["$DESKTOP"] = "";
  folders_.erase("$TEMP");
  Admission admission{{&kSaveLocationScope}, &kEmptyFsScope};
  EXPECT_FALSE(check_fs_path(admission, Scope{}, folders(), p("outside/secret.txt")).ok());
  EXPECT_FALSE(check_fs_path(admission, Scope{}, folders(), p("tmp/x")).ok());
  EXPECT_TRUE(check_fs_path(admission, Scope{}, folders(), p("home/Downloads/x")).ok());
}

// root is the resolved folder of the entry that admitted the path, and rest is what lies below it.
// home-link/Downloads/docs/a.txt resolves to home/Documents/a.txt, which $HOME and $DOCUMENT both
// cover; $HOME is listed first and is the one reported.
TEST_F(PathCheck, GivesTheAdmittingEntrysFolderAndThePathBelowIt) {
  struct Case {
    std::string given, root, rest;
  };
  const Case cases[] = {
      {p("home/notes.txt"), p("home"), "notes.txt"},
      {p("home-link/Downloads/docs/a.txt"), p("home"), "Documents/a.txt"},  // $HOME comes first
      {p("tmp/x/y.bin"), p("tmp"), "x/y.bin"},
  };
  for (const auto& c : cases) {
    auto result = check(c.given);
    ASSERT_TRUE(result.ok()) << c.given;
    EXPECT_EQ(result->root, c.root) << c.given;
    EXPECT_EQ(result->rest, c.rest) << c.given;
  }
  // A chosen file: its own folder, and its name.
  Scope runtime;
  runtime.allow = {Json{{"path", p("outside/chosen.txt")}}};
  auto chosen = check(p("outside/chosen.txt"), runtime);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->root, p("outside"));
  EXPECT_EQ(chosen->rest, "chosen.txt");
}

// PATH_MAX - 1 bytes leave room for a terminating NUL and pass, while PATH_MAX bytes fail. A
// NAME_MAX name passes and one byte more fails, even when a later ".." would remove it.
TEST_F(PathCheck, RefusesPathsOverTheKernelsLimitsBeforeLookingAtThem) {
  // Made of names that resolve (".") so that only the lengths decide.
  auto of_length = [&](std::size_t length) {
    // The path grows in "/." steps while two more bytes still fit, and is then padded with '/' to
    // one short of the length. With a 40-byte start and a length of 46, it reaches 44 bytes, is
    // padded to 45 and then gets "x", for 46.
    std::string path = p("home/Downloads");
    while (path.size() + 2 < length) path += "/.";
    path.resize(length - 1, '/');
    return path + "x";
  };
  const std::string name(NAME_MAX, 'n');
  const std::pair<std::string, bool> cases[] = {
      {of_length(PATH_MAX - 1), true},
      {of_length(PATH_MAX), false},
      {p("home/") + name, true},
      {p("home/") + name + "n", false},
      {p("home/") + name + "n/../x", false},
  };
  for (const auto& [path, admitted] : cases)
    EXPECT_EQ(check(path).ok(), admitted) << path.size() << " bytes";
}

}  // namespace
