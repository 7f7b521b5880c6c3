// A second start hands over to the running copy and ends; a stale holder does not stop it.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/plugins/single_instance.hpp"
#include "plugin_test_support.hpp"

namespace {
using namespace platform;
using namespace plugin_test;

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

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string base() const { return xdg.runtime() + "/" + xdg.identifier(); }
  void SetUp() override { ::setenv("HELPER_IDENTIFIER", xdg.identifier().c_str(), 1); }

  XdgFolders xdg;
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

}  // namespace
