// Every Backend request but post, quit and is_main_thread belongs to the main thread: from
// another thread the Linux backend ends the process, naming the request, before it touches
// GTK (so no display is needed here).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "linux_backend.hpp"

namespace {

using platform::linux_backend::LinuxBackend;

void off_main(const std::function<void()>& request) {
  std::thread other(request);
  other.join();
}

TEST(LinuxBackendDeathTest, MainThreadRequestsFromAnotherThreadAreFatal) {
  struct Case {
    const char* name;  // as the message names it
    std::function<void(LinuxBackend&)> request;
  };
  const std::vector<Case> cases = {
      {"create_window", [](LinuxBackend& b) { (void)b.create_window(platform::WindowSpec{}); }},
      {"a window or webview request", [](LinuxBackend& b) { (void)b.window_show("main"); }},
      {"a window or webview request", [](LinuxBackend& b) { (void)b.webview_eval("main", "1"); }},
      {"tray_update", [](LinuxBackend& b) { (void)b.tray_update(platform::TrayModel{}); }},
      {"hotkey_register", [](LinuxBackend& b) { (void)b.hotkey_register(platform::Shortcut{}); }},
      {"clipboard_write_text", [](LinuxBackend& b) { (void)b.clipboard_write_text("x"); }},
      {"dialog_save", [](LinuxBackend& b) { b.dialog_save({}, [](auto) {}); }},
      {"dialog_message", [](LinuxBackend& b) { b.dialog_message({}, [](auto) {}); }},
      {"notify", [](LinuxBackend& b) { (void)b.notify("t", "b"); }},
      {"open_uri", [](LinuxBackend& b) { (void)b.open_uri("https://example.org/"); }},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          LinuxBackend backend;  // this thread is its main thread
          off_main([&] { c.request(backend); });
        },
        ::testing::ExitedWithCode(101), std::string(c.name) + " must run on the main thread")
        << c.name;
  }
}

TEST(LinuxBackend, TheThreadQuestionIsFineFromAnyThread) {
  LinuxBackend backend;
  bool main = true;
  off_main([&] { main = backend.is_main_thread(); });
  EXPECT_FALSE(main);
  EXPECT_TRUE(backend.is_main_thread());
}

}  // namespace
