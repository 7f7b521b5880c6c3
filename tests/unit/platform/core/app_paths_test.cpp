// The folders behind the scope variables and the application's own folders, from a made-up
// environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "paths.hpp"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh temporary root with HOME under it and the XDG variables and TMPDIR unset;
// TearDown puts the saved values back.
class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "app-paths-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so `templ` then holds the name of the folder
    // it created.
    ASSERT_TRUE(::mkdtemp(templ.data()));
    root = templ;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      const char* v = std::getenv(name);
      // nullopt records that the variable was unset, so TearDown unsets it again instead of
      // setting it to an empty value.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    ::setenv("HOME", (root + "/home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // Removes the whole temporary tree, the fake home and any folders the resolver created under
    // it included.
    fs::remove_all(root);
  }
  void write_user_dirs(const std::string& config_home, const std::string& text) {
    fs::create_directories(config_home);
    // user-dirs.dirs is read from the configuration home, so tests pass either XDG_CONFIG_HOME or
    // HOME/.config.
    std::ofstream(config_home + "/user-dirs.dirs") << text;
  }

  std::string root;
  std::map<std::string, std::optional<std::string>> saved_;
};

// With only a relative XDG_DATA_HOME set, every folder falls back to HOME, for example
// root/home/.local/share/com.example.app, and temp to /tmp since TMPDIR is unset.
TEST_F(AppPathsTest, DefaultsWithoutXdgVariables) {
  ::setenv("XDG_DATA_HOME", "relative/data", 1);  // not absolute: ignored
  auto paths = platform::resolve_app_paths("com.example.app");
  const std::string home = root + "/home";
  EXPECT_EQ(paths.home, home);
  EXPECT_EQ(paths.app_data, home + "/.local/share/com.example.app");
  EXPECT_EQ(paths.app_config, home + "/.config/com.example.app");
  EXPECT_EQ(paths.download, home + "/Downloads");
  EXPECT_EQ(paths.desktop, home + "/Desktop");
  EXPECT_EQ(paths.document, home + "/Documents");
  EXPECT_EQ(paths.temp, "/tmp");

  // The private fallback for the runtime folder: ours alone.
  struct stat st {};
  // lstat is used so that a symbolic link at that path would not pass as the directory; the
  // fallback must be a real folder owned by this user with mode 0700.
  ASSERT_EQ(::lstat(paths.runtime.c_str(), &st), 0) << paths.runtime;
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AppPathsTest, XdgVariablesAndTheUserFoldersFile) {
  ::setenv("XDG_DATA_HOME", (root + "/data/").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  // The entries exercise $HOME expansion, leading whitespace, non-ASCII bytes, escaped quotes, a
  // trailing slash and a relative value that must be ignored.
  write_user_dirs(root + "/config",
                  "# written by xdg-user-dirs-update\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/T\xC3\xA9l\xC3\xA9" "chargements\"\n"
                  "  XDG_DESKTOP_DIR=\"/srv/desk top/\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n"
                  "XDG_MUSIC_DIR=\"relative/ignored\"\n");
  auto paths = platform::resolve_app_paths("com.example.app");
  const std::string home = root + "/home";
  // The trailing slash in XDG_DATA_HOME does not produce a doubled slash before the identifier.
  EXPECT_EQ(paths.app_data, root + "/data/com.example.app");
  EXPECT_EQ(paths.app_config, root + "/config/com.example.app");
  EXPECT_EQ(paths.runtime, root + "/run");
  EXPECT_EQ(paths.temp, root + "/tmp");
  EXPECT_EQ(paths.download, home + "/T\xC3\xA9l\xC3\xA9" "chargements");
  // The trailing slash is dropped and the inner space kept.
  EXPECT_EQ(paths.desktop, "/srv/desk top");
  // Backslash-escaped quotes come out as plain quotes.
  EXPECT_EQ(paths.document, home + "/My \"Docs\"");
}

// Three unusable forms: an unquoted value, `$HOMEX`, which is not `$HOME`, and an unterminated
// quote; each falls back to its default folder under HOME.
TEST_F(AppPathsTest, UnusableEntriesFallBackToTheDefaults) {
  write_user_dirs(root + "/home/.config",
                  "XDG_DOWNLOAD_DIR=relative\n"
                  "XDG_DESKTOP_DIR=\"$HOMEX/elsewhere\"\n"
                  "XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n");
  auto paths = platform::resolve_app_paths("id");
  const std::string home = root + "/home";
  EXPECT_EQ(paths.download, home + "/Downloads");
  EXPECT_EQ(paths.desktop, home + "/Desktop");
  EXPECT_EQ(paths.document, home + "/Documents");
}

}  // namespace
