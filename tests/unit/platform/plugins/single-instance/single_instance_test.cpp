// A second start hands over to the running copy and ends; a stale holder does not stop it.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/plugins/single_instance.hpp"
#include "support/app.hpp"

namespace {
using namespace platform;
using namespace vessel_test;

constexpr int kOwnCopy = 7;  // the helper's exit code when it starts as a copy of its own

// Runs the helper in `cwd` with the given environment changes; its exit code.
int run_helper(const std::string& cwd, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {}) {
  std::vector<std::string> argv_text = {SINGLE_INSTANCE_HELPER, std::to_string(kOwnCopy)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    for (auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::execv(argv[0], argv.data());
    ::_exit(121);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A helper started in the background, its standard error kept in a file.
class Helper {
 public:
  Helper(const std::string& cwd, const std::string& err_path, bool stay) : err_path_(err_path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (stay) ::setenv("HELPER_STAY", "1", 1);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(120);
      std::string own = std::to_string(kOwnCopy);
      char* argv[] = {const_cast<char*>(SINGLE_INSTANCE_HELPER), own.data(), nullptr};
      ::execv(argv[0], argv);
      ::_exit(121);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (!ended_) {
      ::kill(pid_, SIGKILL);
      ::kill(pid_, SIGCONT);
      (void)wait(std::chrono::seconds(30));
    }
  }

  pid_t pid() const { return pid_; }
  // The exit code once it ended within `bound` (-1 for a signal), else nothing.
  std::optional<int> wait(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!ended_) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }
  bool running() { return !wait(std::chrono::milliseconds(0)); }
  std::string err() const { return read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
  bool ended_ = false;
  int code_ = -1;
};

// Waits (bounded) until `path` exists as a socket.
bool wait_for_socket(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string base() const { return xdg.runtime() + "/" + xdg.identifier(); }
  void SetUp() override { ::setenv("HELPER_IDENTIFIER", xdg.identifier().c_str(), 1); }

  UserFolders xdg;
  TempDir elsewhere;
};

TEST_F(SingleInstanceTest, ASecondStartHandsOverAndEndsWithZeroOnlyAfterTheCallbackRan) {
  std::mutex mutex;
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::atomic<bool> handled{false}, on_main{false};
  AppOptions options;
  options.identifier = xdg.identifier();
  TestApp first(plugins(make_single_instance_plugin([&](AppHandle& app, std::vector<std::string> args, std::string cwd) {
                  // Slow on purpose: the second copy must still be waiting when this ends.
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  std::lock_guard lock(mutex);
                  got_args = std::move(args);
                  got_cwd = std::move(cwd);
                  on_main = app.on_main_thread();
                  handled = true;
                })),
                options);
  ASSERT_TRUE(first.started());

  EXPECT_EQ(run_helper(elsewhere.path(), {"--open", "two words", ""}), 0);
  EXPECT_TRUE(handled) << "the second copy ended before the running copy handled its start";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(on_main);
  EXPECT_EQ(std::filesystem::canonical(got_cwd), std::filesystem::canonical(elsewhere.path()));
  EXPECT_EQ(got_args, (std::vector<std::string>{SINGLE_INSTANCE_HELPER, std::to_string(kOwnCopy), "--open",
                                                "two words", ""}));
  first.stop();
}

TEST_F(SingleInstanceTest, EachHandOverReachesTheRunningCopy) {
  std::atomic<int> handovers{0};
  AppOptions options;
  options.identifier = xdg.identifier();
  TestApp first(plugins(make_single_instance_plugin([&](AppHandle&, auto, auto) { ++handovers; })), options);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run_helper(elsewhere.path(), {}), 0);
  EXPECT_EQ(handovers, 3);
  first.stop();

  // Once the running copy has ended the next start is a copy of its own.
  EXPECT_EQ(run_helper(elsewhere.path(), {}), kOwnCopy);
}

TEST_F(SingleInstanceTest, AStartInAnotherSessionIsACopyOfItsOwn) {
  AppOptions options;
  options.identifier = xdg.identifier();
  TestApp first(plugins(make_single_instance_plugin([](AppHandle&, auto, auto) {})), options);
  TempDir other_session;
  EXPECT_EQ(run_helper(elsewhere.path(), {}, {{"XDG_RUNTIME_DIR", other_session.path()}}), kOwnCopy);
  first.stop();
}

// The lock is held by something that does not answer on the socket: no socket file, or a
// socket file nobody listens on.
TEST_F(SingleInstanceTest, AStaleLockHolderDoesNotKeepTheProgramFromStarting) {
  for (bool dead_socket : {false, true}) {
    SCOPED_TRACE(dead_socket ? "dead socket file" : "no socket file");
    int lock = ::open((base() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    std::filesystem::remove(base() + ".sock");
    if (dead_socket) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, (base() + ".sock").c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);  // the file stays, nobody listens
    }
    EXPECT_EQ(run_helper(elsewhere.path(), {}), kOwnCopy);
    ::close(lock);
  }
}

// What stands at the lock or socket path and is ours is cleared away; the running copy still
// takes every hand-over.
TEST_F(SingleInstanceTest, SomethingOfOursAtThePathsIsReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::string& base)> put;
  };
  const std::vector<Case> cases = {
      {"an empty directory at the lock path", [](const std::string& b) { std::filesystem::create_directory(b + ".lock"); }},
      {"an empty directory at the socket path", [](const std::string& b) { std::filesystem::create_directory(b + ".sock"); }},
      {"directories with files at both paths",
       [](const std::string& b) {
         for (const char* end : {".lock", ".sock"}) {
           std::filesystem::create_directory(b + end);
           write_file(b + end + "/kept.txt", "mine");
         }
       }},
      {"a dangling link at the lock path, a file at the socket path",
       [](const std::string& b) {
         std::filesystem::create_symlink(b + ".nowhere", b + ".lock");
         write_file(b + ".sock", "not a socket");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(xdg.runtime());
    std::filesystem::create_directories(xdg.runtime());
    c.put(base());
    std::atomic<int> handovers{0};
    AppOptions options;
    options.identifier = xdg.identifier();
    TestApp first(plugins(make_single_instance_plugin([&](AppHandle&, auto, auto) { ++handovers; })), options);
    ASSERT_TRUE(first.started());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(run_helper(elsewhere.path(), {}), 0);
    EXPECT_EQ(handovers, 2);
    first.stop();
    // Files that were in the way are kept, beside the path.
    for (const auto& entry : std::filesystem::directory_iterator(xdg.runtime())) {
      if (std::filesystem::is_directory(entry.path())) {
        EXPECT_TRUE(file_exists(entry.path().string() + "/kept.txt")) << entry.path();
      }
    }
  }
}

// A peer that connects and sends its message a byte at a time holds up no other start, and
// the running copy drops it in the end.
TEST_F(SingleInstanceTest, ATricklingPeerHoldsUpNobody) {
  std::atomic<int> handovers{0};
  AppOptions options;
  options.identifier = xdg.identifier();
  TestApp first(plugins(make_single_instance_plugin([&](AppHandle&, auto, auto) { ++handovers; })), options);
  ASSERT_TRUE(first.started());
  int slow = connect_to(base() + ".sock");
  ASSERT_GE(slow, 0);
  std::atomic<bool> dropped{false}, done{false};
  std::thread trickle([&] {
    // "VSI1" and then a working directory that never ends; at most a minute.
    const std::string text = std::string("VSI1\xff\xff\x0f\x00", 8) + std::string(100, '/');
    for (std::size_t i = 0; i < 120 && !done; ++i) {
      char byte = text[i % text.size()];
      if (::send(slow, &byte, 1, MSG_NOSIGNAL) != 1) {
        dropped = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });

  Helper second(elsewhere.path(), elsewhere.path() + "/second.err", false);
  auto code = second.wait(std::chrono::seconds(30));
  EXPECT_EQ(code, std::optional<int>(0)) << second.err();
  EXPECT_EQ(handovers, 1);
  // The running copy ends the trickling connection by its own deadline.
  for (int i = 0; i < 600 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  trickle.join();
  EXPECT_TRUE(dropped) << "the trickling peer was never dropped";
  ::close(slow);
  first.stop();
}

// A running copy that is stopped (SIGSTOP) takes connections into its queue but never answers:
// a second start gives up, says which copy did not answer, and ends with 1.
TEST_F(SingleInstanceTest, ASecondStartGivesUpOnAHungCopy) {
  Helper first(elsewhere.path(), elsewhere.path() + "/first.err", true);
  ASSERT_TRUE(wait_for_socket(base() + ".sock")) << first.err();
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);

  Helper second(elsewhere.path(), elsewhere.path() + "/second.err", false);
  auto code = second.wait(std::chrono::seconds(60));
  ::kill(first.pid(), SIGCONT);
  ASSERT_TRUE(code) << "the second start still waits for a hung copy";
  EXPECT_EQ(*code, 1);
  const std::string err = second.err();
  EXPECT_NE(err.find("(pid " + std::to_string(first.pid()) + ")"), std::string::npos) << err;
  EXPECT_NE(err.find("did not answer"), std::string::npos) << err;
  EXPECT_NE(err.find(base() + ".sock"), std::string::npos) << err;

  // Once it runs again it takes hand-overs as before.
  EXPECT_EQ(run_helper(elsewhere.path(), {}), 0);
  EXPECT_TRUE(first.running());
}

// Twenty starts at the same moment, with directories in the way: one copy runs, every other
// start hands over to it and ends with 0.
TEST_F(SingleInstanceTest, TwentySimultaneousStartsGiveOneCopy) {
  std::filesystem::create_directories(base() + ".lock");
  std::filesystem::create_directories(base() + ".sock");
  std::vector<std::unique_ptr<Helper>> starts;
  for (int i = 0; i < 20; ++i)
    starts.push_back(std::make_unique<Helper>(elsewhere.path(), elsewhere.path() + "/start-" + std::to_string(i) + ".err", true));
  // Every start but one ends; give them a bounded while.
  int running = 20;
  for (int i = 0; i < 3000 && running > 1; ++i) {
    running = 0;
    for (auto& start : starts) running += start->running() ? 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(running, 1);
  int handed_over = 0;
  for (auto& start : starts) {
    if (start->running()) continue;
    auto code = start->wait(std::chrono::milliseconds(0));
    if (*code == 0) ++handed_over;
    else ADD_FAILURE() << "a start ended with " << *code << ": " << start->err();
  }
  EXPECT_EQ(handed_over, 19);
}

}  // namespace
