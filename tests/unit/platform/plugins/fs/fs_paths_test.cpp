// The file system's writes against links, races and failures, on real files. This file also
// runs in plugins_fs_walk_tests, a process without openat2 (a seccomp filter), so every case
// holds for the kernel's one-step open and for the walk name by name alike.
//
// Files of another user are made with chown, so these tests run as root, as the suite does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "platform/open_beneath.hpp"
#include "platform/plugins/fs.hpp"
#include "support/platform/plugins/plugins_app.hpp"

namespace {
using namespace vessel_test;
using platform::Json;
namespace stdfs = std::filesystem;

// The data goes as base64. options is added only when given, so a call without options sends no
// options member at all.
Json write_args(const std::string& path, const std::string& bytes, Json options = nullptr) {
  Json args = {{"path", path}, {"data", platform::base64_encode(bytes)}};
  if (!options.is_null()) args["options"] = std::move(options);
  return args;
}

// Looked up once. If there is no such user, fixed ids of 65534 are used instead, so chown still
// gets an owner other than root.
const passwd& nobody() {
  static const passwd* pw = ::getpwnam("nobody");
  static const passwd fallback{nullptr, nullptr, 65534, 65534, nullptr, nullptr, nullptr};
  return pw ? *pw : fallback;
}

::testing::AssertionResult running_as_root() {
  if (::geteuid() == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "these tests need root: they make other users' files with chown";
}

// lstat, so a link reports its own type rather than its target's. A missing path gives 0, which
// has no type bits, so every S_IS test on it is false.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The reading end of a FIFO, open from the start so that a writer's open does not wait;
// all() gives what came until the writer closed it (waiting 20 s at most).
class FifoReader {
 public:
  // The read end is opened without blocking and before any writer, so the write open of the code
  // under test finds a reader and does not wait.
  explicit FifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~FifoReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Each round waits up to 100 ms for data and then reads. Before anything has come, a read of 0
  // (no writer yet) or -1 (nothing to read) just means try again. After data, 0 means the writer
  // closed, and the loop ends. At the deadline, whatever arrived is returned.
  std::string all() {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      ::poll(&ready, 1, 100);
      char block[4096];
      const ssize_t n = ::read(fd_, block, sizeof block);
      if (n > 0) got.append(block, static_cast<std::size_t>(n));
      if (n == 0 && !got.empty()) break;
    }
    return got;
  }

 private:
  int fd_;
};

// ---- Where a write lands, name by name ----

// The user's folders with links of every kind (see SetUp); each case writes one path and
// says where the bytes must land, or that the path is refused.
class FsLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(running_as_root());
    write_file(at("home/.bashrc"), "the user's shell");
    write_file(at("outside/secret.txt"), "secret");
    symlink("Downloads", "home/docs");
    symlink(at("home/Downloads"), "home/abs-docs");
    symlink("Downloads/new.txt", "home/new-inside");
    symlink("../outside", "home/escape");
    symlink("../outside/secret.txt", "home/to-secret");
    symlink("../outside/new.txt", "home/new-outside");
    symlink("loop-b", "home/loop-a");
    symlink("loop-a", "home/loop-b");
    // 41 links in a row: c0 -> c1 -> ... -> c40 -> Downloads/chained.txt
    for (int i = 0; i < 40; ++i) symlink("c" + std::to_string(i + 1), "home/c" + std::to_string(i));
    symlink("Downloads/chained.txt", "home/c40");
    // In $TEMP, folders that anyone may write to and links of another user in them.
    folder("tmp/shared", 01777, 0);
    symlink("../../home/.bashrc", "tmp/shared/planted.csv", nobody().pw_uid);
    symlink("../../home/Downloads", "tmp/shared/planted-dir", nobody().pw_uid);
    symlink("../../home/Downloads/mine.csv", "tmp/shared/mine.csv", 0);
    folder("tmp/nobodys", 01777, nobody().pw_uid);
    symlink("../../home/Downloads/theirs.csv", "tmp/nobodys/theirs.csv", nobody().pw_uid);
    folder("tmp/sticky-only", 01755, 0);
    symlink("../../home/Downloads/sticky.csv", "tmp/sticky-only/other.csv", nobody().pw_uid);
    folder("tmp/open", 0777, 0);
    symlink("../../home/Downloads/open.csv", "tmp/open/other.csv", nobody().pw_uid);
  }

  std::string at(const std::string& relative) const { return app.folders() / relative; }
  // lchown changes the owner of the link itself, not of its target; a gid of -1 leaves the group
  // as it is.
  void symlink(const std::string& target, const std::string& name, std::optional<uid_t> owner = std::nullopt) {
    ASSERT_EQ(::symlink(target.c_str(), at(name).c_str()), 0) << name;
    if (owner) {
      ASSERT_EQ(::lchown(at(name).c_str(), *owner, static_cast<gid_t>(-1)), 0) << name;
    }
  }
  // The mode may carry the sticky bit (01000) together with the permission bits.
  void folder(const std::string& name, mode_t mode, uid_t owner) {
    stdfs::create_directories(at(name));
    ASSERT_EQ(::chown(at(name).c_str(), owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
  }

  PluginsApp app;
};

struct LinkCase {
  std::string what, path;
  std::optional<std::string> lands;  // nothing: refused
};

TEST_F(FsLinks, EachWriteLandsWhereTheCheckedPathLeadsOrNowhere) {
  // NAME_MAX bytes is the longest one name may be, so this name lands and the one a byte longer is
  // refused.
  const std::string long_name(NAME_MAX, 'n');
  const LinkCase cases[] = {
      {"a plain file", "home/inside.txt", "home/inside.txt"},
      {"a link to a folder inside", "home/docs/a.txt", "home/Downloads/a.txt"},
      {"an absolute link to a folder inside", "home/abs-docs/b.txt", "home/Downloads/b.txt"},
      {"a link to a file not yet there, inside", "home/new-inside", "home/Downloads/new.txt"},
      {"\"..\" after a link climbs from its target", "home/docs/../c.txt", "home/c.txt"},
      {"40 links in a row", "home/c1", "home/Downloads/chained.txt"},
      {"this user's link in a sticky folder anyone may write to", "tmp/shared/mine.csv", "home/Downloads/mine.csv"},
      {"the folder owner's link in such a folder", "tmp/nobodys/theirs.csv", "home/Downloads/theirs.csv"},
      {"another user's link in a sticky folder only its owner writes", "tmp/sticky-only/other.csv",
       "home/Downloads/sticky.csv"},
      {"another user's link in a folder anyone may write to, not sticky", "tmp/open/other.csv",
       "home/Downloads/open.csv"},
      {"a name of NAME_MAX bytes", "home/" + long_name, "home/" + long_name},
      {"a link out", "home/escape/x.txt", std::nullopt},
      {"a link to a file outside", "home/to-secret", std::nullopt},
      {"a link out to a file not yet there", "home/new-outside", std::nullopt},
      {"\"..\" out", "home/../outside/x.txt", std::nullopt},
      {"\"..\" out from a link's target", "home/escape/../outside/y.txt", std::nullopt},
      {"a link loop", "home/loop-a", std::nullopt},
      {"41 links in a row", "home/c0", std::nullopt},
      {"another user's link in a sticky folder anyone may write to", "tmp/shared/planted.csv", std::nullopt},
      {"the same kind of link to a folder, on the way", "tmp/shared/planted-dir/d.csv", std::nullopt},
      {"a name longer than NAME_MAX", "home/" + long_name + "n", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = at(c.path);
    const std::string bytes = "written through " + c.what;
    // A successful write answers JSON null; a refused one answers the forbidden-path error naming
    // the path as given.
    const std::string answer = app.call("plugin:fs|write_file", write_args(path, bytes));
    if (c.lands) {
      EXPECT_EQ(answer, "null") << c.what;
      EXPECT_EQ(read_file(at(*c.lands)), bytes) << c.what;
      // The place the bytes landed is a plain file and not a link, so no link on the way was
      // replaced by the file.
      EXPECT_FALSE(S_ISLNK(mode_of(at(*c.lands)))) << c.what << ": the link itself was replaced";
    } else {
      EXPECT_EQ(answer, "error: forbidden path: " + path) << c.what;
    }
  }
  EXPECT_EQ(read_file(at("home/.bashrc")), "the user's shell");
  // Apart from the bytes in home, outside still holds only secret.txt, untouched, so no refused
  // write left anything there.
  EXPECT_EQ(files_under(at("outside")), (std::map<std::string, std::string>{{"/secret.txt", "secret"}}));
}

TEST_F(FsLinks, APlantedLinkIsNeitherReadNorTested) {
  // Reads find only dialog choices; the choice of a planted link's name admits nothing
  // through it.
  const std::string planted = at("tmp/shared/planted.csv");
  // The save dialog's answer makes the path a chosen one. Because it is another user's link in a
  // shared sticky folder, every read is still refused, exists included.
  app.backend().push_save_answer(planted);
  ASSERT_EQ(app.call("plugin:dialog|save"), Json(planted).dump());
  for (const char* op : {"exists", "read_file", "read_text_file", "read_text_file_lines"})
    EXPECT_EQ(app.call(std::string("plugin:fs|") + op, {{"path", planted}}), "error: forbidden path: " + planted) << op;
}

TEST(FsPathLimits, AHugePathIsRefusedWithoutAWalk) {
  PluginsApp app;
  // Half a million names: refused on its length alone, as a longer name is.
  std::string huge = app.folders() / "home";
  // 512 Ki repeats of "/a" make about a million bytes past the base, far over PATH_MAX. The path
  // is refused on length before any name is looked up.
  for (int i = 0; i < 512 * 1024; ++i) huge += "/a";
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(huge, "x")), "error: forbidden path: " + huge);
  EXPECT_EQ(app.call("plugin:fs|exists", {{"path", huge}}), "error: forbidden path: " + huge);
}

// ---- Opening below a folder ----

struct BeneathCase {
  const char* rest;
  int flags;
  int error;  // 0: opened
};

// Only plain relative names are opened. A link anywhere on the way gives ELOOP; O_CREAT|O_EXCL on
// a link gives EEXIST, since the name exists. ".", "..", an empty name, a leading slash, an empty
// rest, or O_NOFOLLOW from the caller give EINVAL. A file used as a folder gives ENOTDIR.
TEST(OpenBeneath, OpensOnlyPlainNamesAndMeetsNoLink) {
  TempDir dir;
  write_file(dir / "a/file", "x");
  ASSERT_EQ(::symlink("file", (dir / "a/link").c_str()), 0);
  ASSERT_EQ(::symlink("a", (dir / "link-dir").c_str()), 0);
  platform::Opened folder = platform::open_folder(dir.path());
  ASSERT_TRUE(folder) << std::strerror(folder.error);
  const BeneathCase cases[] = {
      {"a/file", O_RDONLY, 0},
      {"a", O_PATH | O_DIRECTORY, 0},
      {"a/link", O_RDONLY, ELOOP},
      {"a/link", O_PATH, ELOOP},
      {"a/link", O_WRONLY | O_CREAT, ELOOP},
      {"a/link", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"link-dir/file", O_RDONLY, ELOOP},
      {"link-dir", O_PATH | O_DIRECTORY, ELOOP},
      {"a/missing", O_RDONLY, ENOENT},
      {"a/file/below", O_RDONLY, ENOTDIR},
      {"a/../a/file", O_RDONLY, EINVAL},
      {"./a/file", O_RDONLY, EINVAL},
      {"a//file", O_RDONLY, EINVAL},
      {"/a/file", O_RDONLY, EINVAL},
      {"", O_RDONLY, EINVAL},
      {"a/file", O_RDONLY | O_NOFOLLOW, EINVAL},
  };
  for (const auto& c : cases) {
    platform::Opened opened = platform::open_beneath(folder.fd.get(), c.rest, c.flags);
    EXPECT_EQ(opened.error, c.error) << c.rest << ": " << std::strerror(opened.error);
    EXPECT_EQ(static_cast<bool>(opened), c.error == 0) << c.rest;
  }
  // The result carries the stat of what was opened, here a directory.
  EXPECT_TRUE(S_ISDIR(platform::open_beneath(folder.fd.get(), "a", O_PATH | O_DIRECTORY).st.st_mode));
  // open_folder likewise refuses a link at the last name and a file that is not a folder.
  EXPECT_EQ(platform::open_folder(dir / "link-dir").error, ELOOP);
  EXPECT_EQ(platform::open_folder(dir / "a/file").error, ENOTDIR);
}

// ---- A link swapped in between the check and the open ----

TEST(FsRace, AFolderAndALinkOutExchangedInALoopNeverRedirectAWrite) {
  PluginsApp app;
  const auto& f = app.folders();
  const std::string name = f / "home/race", other = f / "home/race-other";
  stdfs::create_directory(name);
  ASSERT_EQ(::symlink((f / "outside").c_str(), other.c_str()), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  // RENAME_EXCHANGE swaps the two names in one step, so at every moment "race" is either the real
  // folder or the link to outside, never absent.
  std::thread swapper([&] {
    while (!stop.load())
      if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
  });
  int written = 0;
  for (int i = 0; i < 2000; ++i)
    written += app.call("plugin:fs|write_file", write_args(name + "/f" + std::to_string(i), "x")) == "null";
  stop = true;
  swapper.join();
  // At least one swap shows the race actually ran during the writes.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_TRUE(stdfs::is_empty(f / "outside")) << files_under(f / "outside").size() << " writes landed outside";
  // Every write that succeeded is in the real folder, under whichever name it has now.
  const std::string real = stdfs::is_symlink(name) ? other : name;
  EXPECT_EQ(files_under(real).size(), static_cast<std::size_t>(written));
  EXPECT_GT(written, 0);
}

// ---- Replacing a file ----

TEST(FsWriteFileReplace, TheNewContentKeepsTheOldFilesModeAndOwner) {
  ASSERT_TRUE(running_as_root());
  PluginsApp app;
  const std::string path = app.folders() / "home/Downloads/shared.txt";
  write_file(path, "old");
  ASSERT_EQ(::chown(path.c_str(), nobody().pw_uid, nobody().pw_gid), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, "new")), "null");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, nobody().pw_uid);
  EXPECT_EQ(st.st_gid, nobody().pw_gid);
  EXPECT_EQ(read_file(path), "new");
  // Only the one file remains, so the temporary used to replace it is gone.
  EXPECT_EQ(files_under(app.folders() / "home/Downloads").size(), 1u) << "a temporary file was left";
}

TEST(FsWriteFileReplace, AWriteThatFailsLeavesTheOldFileAsItWas) {
  PluginsApp app;
  const std::string path = app.folders() / "home/Downloads/report.csv";
  write_file(path, "the old content");
  // A file size limit makes the write fail part way, as a full disk does.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // SIGXFSZ is ignored so that passing the limit fails the write with EFBIG instead of ending the
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 1 MiB against a 64 KiB limit, so the write stops part way.
  const std::string answer = app.call("plugin:fs|write_file", write_args(path, std::string(1 << 20, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, "error: cannot write " + path + ": " + std::strerror(EFBIG));
  EXPECT_EQ(read_file(path), "the old content");
  EXPECT_EQ(files_under(app.folders() / "home/Downloads").size(), 1u) << "a temporary file was left";
}

// Immutable (chattr +i) while it lives: no one may write the file, not even root.
class Immutable {
 public:
  // The flag is set through FS_IOC_SETFLAGS, which needs root. set_ is true only if that
  // succeeded, so the destructor clears only a flag it set itself.
  explicit Immutable(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return;
    flags |= FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~Immutable() {
    int flags = 0;
    if (set_ && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  bool set_ = false;
};

TEST(FsWriteFileReplace, AFileThatCannotBeWrittenIsNotReplacedEither) {
  ASSERT_TRUE(running_as_root());
  PluginsApp app;
  const std::string path = app.folders() / "home/Downloads/kept.txt";
  write_file(path, "kept");
  Immutable immutable(path);
  ASSERT_TRUE(immutable.set()) << "cannot make " << path << " immutable: " << std::strerror(errno);
  // The write is refused when opening the file, with EPERM, and the file keeps its old content.
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, "lost")),
            "error: cannot open " + path + ": " + std::strerror(EPERM));
  EXPECT_EQ(read_file(path), "kept");
}

TEST(FsWriteFileReplace, AFifoIsWrittenInPlace) {
  PluginsApp app;
  const std::string path = app.folders() / "home/pipe";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // The reader is opened first so that the plugin's write open finds a reader.
  FifoReader reader(path);
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(path, "through the pipe")), "null");
  EXPECT_EQ(reader.all(), "through the pipe");
  // The name is still a FIFO, so the write went into the pipe and did not replace it with a
  // regular file.
  EXPECT_TRUE(S_ISFIFO(mode_of(path)));
}

TEST(FsModes, AModeAskedByThePageLosesTheSetuidSetgidAndStickyBits) {
  PluginsApp app;
  const auto& f = app.folders();
  const std::string written = f / "home/tool", opened = f / "home/opened", made = f / "home/made";
  EXPECT_EQ(app.call("plugin:fs|write_file", write_args(written, "#!/bin/sh\n", {{"mode", 07755}})), "null");
  const std::string rid =
      app.call("plugin:fs|open", {{"path", opened}, {"options", {{"write", true}, {"create", true}, {"mode", 06777}}}});
  // A successful open answers a resource id; a failure answers a string starting with "error".
  EXPECT_EQ(rid.rfind("error", 0), std::string::npos) << rid;
  // mkdir has no path scope of its own: the folder is chosen in a dialog first.
  app.backend().push_save_answer(made);
  ASSERT_EQ(app.call("plugin:dialog|save"), Json(made).dump());
  EXPECT_EQ(app.call("plugin:fs|mkdir", {{"path", made}, {"options", {{"mode", 07777}}}}), "null");
  for (const auto& path : {written, opened, made}) {
    // 07000 covers the setuid, setgid and sticky bits, which must all be dropped. The owner's rwx
    // bits asked for in 07755, 06777 and 07777 must all remain.
    EXPECT_EQ(mode_of(path) & 07000, 0u) << path;
    EXPECT_EQ(mode_of(path) & 0700, 0700u) << path;
  }
}

}  // namespace
