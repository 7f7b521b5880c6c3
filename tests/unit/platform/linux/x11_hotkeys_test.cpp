// Global hot keys against a real X server (run under xvfb-run), pressed with xdotool. The other
// program that may hold a combination is this binary again, started as a bare Xlib client.
// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using platform::Shortcut;
using platform::linux_backend::X11Hotkeys;

// Alt and super default to off, so most cases name only the code, control and shift.
Shortcut combo(std::string code, bool control, bool shift, bool alt = false, bool super = false) {
  Shortcut s;
  s.code = std::move(code);
  s.control = control;
  s.shift = shift;
  s.alt = alt;
  s.super = super;
  return s;
}

// The X display GTK opened in main; the hot key object and these checks share it.
Display* xdisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Lets the server deliver everything the keys caused, then runs the loop over it.
void settle() {
  // XSync makes the server handle this client's requests first; the loop then dispatches GLib
  // events for 300 ms, sleeping 2 ms when nothing is ready instead of spinning.
  XSync(xdisplay(), False);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
}

void xdotool(const std::string& args) {
  // A zero status means xdotool ran and exited with 0; a failed ASSERT only returns from this
  // helper, so the caller goes on.
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  settle();
}

// Nonzero while Caps Lock or Num Lock is engaged; the lock test uses it to check each toggle.
unsigned locked_modifiers() {
  XkbStateRec state{};
  XkbGetState(xdisplay(), XkbUseCoreKbd, &state);
  return state.locked_mods;
}

// Another X client holding a grab for as long as the object lives.
class OtherClient {
 public:
  // Forks and runs this same binary as the child, with "--hold-grab", the keysym name and the
  // modifier mask in decimal. to_child becomes its stdin and from_child its stdout. If a pipe
  // fails, pid_ stays -1 and answer_ stays empty, so grabbed() is false.
  OtherClient(const char* keysym_name, unsigned modifiers) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      const std::string mods = std::to_string(modifiers);
      // argv[0] is "hold-grab", so main sees four arguments with "--hold-grab" second. _exit runs
      // only when execl fails, and it skips the exit handlers copied from the parent.
      execl("/proc/self/exe", "hold-grab", "--hold-grab", keysym_name, mods.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    // Closing the parent's write end lets the read below return 0 instead of blocking if the child
    // exits without writing.
    close(from_child[1]);
    stdin_ = to_child[1];
    char buf[32] = {};
    // One read takes the child's single line. "grabbed\n" and "taken\n" both fit in the 31 usable
    // bytes; a failed or empty read leaves answer_ empty.
    const ssize_t n = read(from_child[0], buf, sizeof buf - 1);
    close(from_child[0]);
    answer_ = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
  // Closing stdin ends the child's read loop, so it closes its display and its grab goes. waitpid
  // waits for that, and settle lets this process see it before the next step.
  ~OtherClient() {
    if (stdin_ >= 0) close(stdin_);  // the child ends at end of input
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    settle();
  }
  bool grabbed() const { return answer_ == "grabbed\n"; }
  const std::string& answer() const { return answer_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string answer_;
};

// Set only in the child, by its error handler; 0 means no X error so far.
int g_child_x_error = 0;

// The child side of OtherClient: a plain Xlib client that grabs one combination on the root.
int hold_grab(const char* keysym_name, unsigned modifiers) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 2;
  // A lambda without captures converts to the handler pointer Xlib takes. Recording the code
  // instead of using Xlib's default handler, which exits, keeps the child running when the grab is
  // refused.
  XSetErrorHandler([](Display*, XErrorEvent* e) {
    g_child_x_error = e->error_code;
    return 0;
  });
  const KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(keysym_name));
  XGrabKey(dpy, code, modifiers, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  // Grab errors come back asynchronously; the round trip makes the handler run before the answer
  // is chosen.
  XSync(dpy, False);
  std::fputs(g_child_x_error == 0 ? "grabbed\n" : "taken\n", stdout);
  std::fflush(stdout);
  char c;
  // The grab is held until the parent closes the pipe or the read fails.
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(dpy);
  return 0;
}

// Each test gets a fresh X11Hotkeys whose listener appends (id, pressed) pairs to events. TearDown
// destroys it and settles, so its grabs are gone before the next test.
class X11HotkeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hotkeys = X11Hotkeys::create([this](std::uint64_t id, bool pressed) { events.emplace_back(id, pressed); });
    ASSERT_TRUE(hotkeys);
  }
  void TearDown() override {
    hotkeys.reset();
    settle();
  }
  // One press must give exactly two events, press then release, both with s's id; clearing lets a
  // test check several presses.
  void expect_one_press(const Shortcut& s) {
    EXPECT_EQ(events, (std::vector<std::pair<std::uint64_t, bool>>{{s.id(), true}, {s.id(), false}}));
    events.clear();
  }

  std::unique_ptr<X11Hotkeys> hotkeys;
  std::vector<std::pair<std::uint64_t, bool>> events;
};

TEST_F(X11HotkeysTest, PressAndReleaseAreReportedOnce) {
  const Shortcut s = combo("KeyK", true, true);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  xdotool("key ctrl+shift+k");
  expect_one_press(s);
}

TEST_F(X11HotkeysTest, OnlyTheExactCombinationFires) {
  struct Case {
    Shortcut shortcut;
    const char* keys;
    bool fires;
  };
  // Cases that must not fire check for an exact match: an extra alt, or a missing shift, leaves
  // the combination unreported. The keys are xdotool names, such as KP_Add and Up.
  const Case cases[] = {
      {combo("KeyK", true, true), "ctrl+shift+k", true},
      {combo("KeyK", true, true), "ctrl+k", false},
      {combo("KeyK", true, true), "ctrl+shift+alt+k", false},
      {combo("KeyK", false, false), "k", true},  // a plain key
      {combo("KeyK", false, false), "ctrl+k", false},
      {combo("F5", false, false, true, true), "super+alt+F5", true},
      {combo("Backslash", true, false), "ctrl+backslash", true},
      {combo("Digit1", true, false, true), "ctrl+alt+1", true},
      {combo("ArrowUp", false, true), "shift+Up", true},
      {combo("NumpadAdd", true, false), "ctrl+KP_Add", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Each case registers and then unregisters, so the next case with the same key starts with no
    // grab left.
    ASSERT_TRUE(hotkeys->register_shortcut(c.shortcut).ok());
    xdotool(std::string("key ") + c.keys);
    if (c.fires)
      expect_one_press(c.shortcut);
    else
      EXPECT_TRUE(events.empty());
    events.clear();
    ASSERT_TRUE(hotkeys->unregister_shortcut(c.shortcut).ok());
  }
}

TEST_F(X11HotkeysTest, FiresWithCapsLockOrNumLockOn) {
  const Shortcut s = combo("KeyK", true, true);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  // Each lock is toggled on, checked, used with the combination, then toggled off, so the second
  // lock starts with nothing locked.
  for (const char* lock : {"Caps_Lock", "Num_Lock"}) {
    SCOPED_TRACE(lock);
    xdotool(std::string("key ") + lock);
    ASSERT_NE(locked_modifiers(), 0u) << "the lock did not engage";
    xdotool("key ctrl+shift+k");
    expect_one_press(s);
    xdotool(std::string("key ") + lock);
    ASSERT_EQ(locked_modifiers(), 0u);
  }
}

TEST_F(X11HotkeysTest, HoldingTheKeysGivesOnePress) {
  XKeyboardState kb{};
  XGetKeyboardControl(xdisplay(), &kb);
  // With auto-repeat on, holding k for 1.5 s makes the server repeat the key, and the check
  // expects still one press and one release.
  ASSERT_EQ(kb.global_auto_repeat, AutoRepeatModeOn) << "without server auto-repeat this shows nothing";
  const Shortcut s = combo("KeyK", true, true);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  xdotool("keydown ctrl+shift+k sleep 1.5 keyup k keyup shift keyup ctrl");
  expect_one_press(s);
}

TEST_F(X11HotkeysTest, ReleaseCountsWhenTheModifiersGoFirst) {
  const Shortcut s = combo("KeyK", true, true);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  // Here ctrl and shift go up before k, and the release must still be reported for the shortcut.
  xdotool("keydown ctrl+shift+k keyup ctrl keyup shift keyup k");
  expect_one_press(s);
}

TEST_F(X11HotkeysTest, CombinationHeldByAnotherProgramFailsAndLeavesNothingGrabbed) {
  const Shortcut s = combo("KeyK", true, true);
  {
    // This client holds ctrl+shift+k with no lock modifier, so registration must fail with a
    // message about another program.
    OtherClient other("k", ControlMask | ShiftMask);
    ASSERT_TRUE(other.grabbed()) << other.answer();
    auto r = hotkeys->register_shortcut(s);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("another program"), std::string::npos) << r.error().message;
    // The lock variants that did succeed were released again: a third client can take one.
    OtherClient third("k", ControlMask | ShiftMask | LockMask);
    EXPECT_TRUE(third.grabbed()) << third.answer();
  }
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());  // free again once the others are gone
  xdotool("key ctrl+shift+k");
  expect_one_press(s);
}

TEST_F(X11HotkeysTest, UnregisterStopsTheKeyAndReleasesTheGrab) {
  const Shortcut s = combo("KeyK", true, true);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  ASSERT_TRUE(hotkeys->unregister_shortcut(s).ok());
  xdotool("key ctrl+shift+k");
  EXPECT_TRUE(events.empty());
  OtherClient other("k", ControlMask | ShiftMask);
  EXPECT_TRUE(other.grabbed()) << other.answer();
  EXPECT_FALSE(hotkeys->unregister_shortcut(s).ok());  // nothing left to unregister
}

TEST_F(X11HotkeysTest, DestroyingReleasesEveryGrab) {
  ASSERT_TRUE(hotkeys->register_shortcut(combo("KeyK", true, true)).ok());
  hotkeys.reset();
  settle();
  // Adding Mod2Mask asks for a variant of the combination; it can be grabbed only if destroying
  // the object released that variant too.
  OtherClient other("k", ControlMask | ShiftMask | Mod2Mask);
  EXPECT_TRUE(other.grabbed()) << other.answer();
}

TEST_F(X11HotkeysTest, RegistrationErrors) {
  // "NoSuchKey" is no code at all, F13 is a known code with no keycode on this server, and the
  // third failure is a second registration of one shortcut.
  EXPECT_FALSE(hotkeys->register_shortcut(combo("NoSuchKey", true, false)).ok());
  // Xvfb's keymap has no F13: the key has no keycode.
  ASSERT_EQ(XKeysymToKeycode(xdisplay(), XK_F13), 0);
  EXPECT_FALSE(hotkeys->register_shortcut(combo("F13", true, false)).ok());
  const Shortcut s = combo("KeyJ", true, false);
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  EXPECT_FALSE(hotkeys->register_shortcut(s).ok());  // twice
  ASSERT_TRUE(hotkeys->unregister_shortcut(s).ok());
}

TEST_F(X11HotkeysTest, ListenerMayUnregisterDuringAPress) {
  const Shortcut s = combo("KeyK", true, true);
  // Replaces the fixture's object with one whose listener unregisters s during the press. The
  // lambda captures by reference, so hotkeys names this new object.
  hotkeys = X11Hotkeys::create([&](std::uint64_t id, bool pressed) {
    events.emplace_back(id, pressed);
    EXPECT_TRUE(hotkeys->unregister_shortcut(s).ok());
  });
  ASSERT_TRUE(hotkeys->register_shortcut(s).ok());
  xdotool("key ctrl+shift+k");
  ASSERT_EQ(events.size(), 1u);  // the release no longer belongs to a registered combination
  EXPECT_TRUE(events[0].second);
}

}  // namespace

// Started by OtherClient with "--hold-grab", the binary only holds a grab, with no GTK or gtest.
// Otherwise GDK is limited to X11 so the X display calls work, and the run stops if no display
// opens.
int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--hold-grab") == 0)
    return hold_grab(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no X display (run under xvfb-run)\n", stderr);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
