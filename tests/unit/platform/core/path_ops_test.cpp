// The page's path module, as POSIX text operations.
#include "path_ops.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace path_ops = platform::path_ops;

// dirname and basename work on the text as given, so "//", "." and ".." stay in the dirname.
// extname takes the last dot, except a leading dot as in ".profile". normalize stops ".." at the
// root but keeps a leading ".." in relative paths, and turns "" into ".".
TEST(PathOps, TextOperations) {
  struct Case {
    const char* path;
    const char* normalized;
    const char* dirname;
    const char* basename;
    const char* extname;
  };
  const std::vector<Case> cases = {
      {"/home/agent/report.csv", "/home/agent/report.csv", "/home/agent", "report.csv", ".csv"},
      {"/home//agent/./x/../report.tar.gz", "/home/agent/report.tar.gz", "/home//agent/./x/..", "report.tar.gz", ".gz"},
      {"/../..", "/", "/..", "..", ""},
      {"a/../../b", "../b", "a/../..", "b", ""},
      {"a/..", ".", "a", "..", ""},
      {"dir/", "dir/", ".", "dir", ""},
      {".profile", ".profile", ".", ".profile", ""},
      {"name.", "name.", ".", "name.", "."},
      {"/", "/", "/", "", ""},
      {"", ".", ".", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_ops::normalize(c.path), c.normalized) << c.path;
    EXPECT_EQ(path_ops::dirname(c.path), c.dirname) << c.path;
    EXPECT_EQ(path_ops::basename(c.path), c.basename) << c.path;
    EXPECT_EQ(path_ops::extname(c.path), c.extname) << c.path;
  }
  // The suffix is removed only when something would remain, so "/x/.csv" keeps ".csv".
  EXPECT_EQ(path_ops::basename("/x/report.csv", ".csv"), "report");
  EXPECT_EQ(path_ops::basename("/x/.csv", ".csv"), ".csv");
  EXPECT_TRUE(path_ops::is_absolute("/x"));
  EXPECT_FALSE(path_ops::is_absolute("x/y"));
}

TEST(PathOps, JoinAndResolve) {
  // The empty segment adds nothing, "../c" cancels "b", and the trailing slash of the last segment
  // survives.
  EXPECT_EQ(path_ops::join({"/a/b", "../c", "", "d/"}), "/a/c/d/");
  EXPECT_EQ(path_ops::join({"", ""}), ".");
  // The absolute "/b" discards the earlier "a" and the cwd, and resolve drops the trailing slash.
  EXPECT_EQ(path_ops::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
  EXPECT_EQ(path_ops::resolve({"x", "../y"}, "/cwd/dir"), "/cwd/dir/y");
  // With no segments, the result is the cwd itself.
  EXPECT_EQ(path_ops::resolve({}, "/cwd"), "/cwd");
}

TEST(PathOps, BaseDirectories) {
  platform::AppPaths paths;
  paths.home = "/h";
  paths.download = "/h/Downloads";
  paths.app_data = "/h/.local/share/org.x";
  // "appData" and "app_data" both name the same field, and "Download" is matched as written. An
  // unknown name such as "root" gives an empty optional.
  EXPECT_EQ(path_ops::base_directory(paths, "home"), "/h");
  EXPECT_EQ(path_ops::base_directory(paths, "Download"), "/h/Downloads");
  EXPECT_EQ(path_ops::base_directory(paths, "appData"), "/h/.local/share/org.x");
  EXPECT_EQ(path_ops::base_directory(paths, "app_data"), "/h/.local/share/org.x");
  EXPECT_FALSE(path_ops::base_directory(paths, "root").has_value());
}

}  // namespace
