"""The global shortcut the shipped program takes from settings.json at start, pressed as a user
presses it (xdotool through the X server): a `shortcut` stored as a number gives the default
Ctrl+Shift+K; a combination another X client grabbed first leaves the program without one, and
it does not take the combination later when the other client lets it go.

Usage: shortcut_settings_test.py --program build/<preset>/src/main/veltar --default-server URL
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

SHORTCUT = "ctrl+shift+k"
QUIT = 6


def test(args, sandbox, check):
    sandbox.write_settings({"server_addr": args.default_server.rstrip("/"), "shortcut": 5})
    program, window = h.start_managed(sandbox, args.program, check)
    if window is None:
        return
    check(h.wait_until(lambda: h.in_front(window), 20), "the window is in front", h.active_window())
    h.key(SHORTCUT)
    check(h.wait_map_state(window, "IsUnMapped"), "with `shortcut` stored as a number Ctrl+Shift+K hides it")
    h.key(SHORTCUT)
    check(h.wait_until(lambda: h.in_front(window), 20), "and shows it", h.active_window())
    item = h.TrayItem.find(program.pid)
    item.click_entry(QUIT)
    check(program.wait(20) == 0, "the program quits from the tray")

    # Another program holds Ctrl+Shift+K before the next start.
    other = sandbox.own(h.XClient())
    mask = h.X.ControlMask | h.X.ShiftMask
    if not check(other.grab("k", mask), "another X client grabs Ctrl+Shift+K"):
        return
    again, window = h.start_with_window(sandbox, args.program, check, "again", "the program starts beside it")
    if window is None:
        return
    check(h.wait_until(lambda: h.in_front(window), 20), "its window is in front", h.active_window())
    other.watch_map(window)
    h.key(SHORTCUT)
    check(h.wait_until(lambda: other.presses_of("k"), 10), "Ctrl+Shift+K goes to the client that holds it")
    check(h.map_state(window) == "IsViewable" and other.map_changes(window) == [],
          "and the program's window stays as it was", other.map_changes(window))
    check(again.running(), "the program runs on without the shortcut", again.wait(0))

    # Let go by the other client: nobody holds the combination, so it reaches the window in front.
    other.ungrab_all()
    front = other.open_window("a window in front")
    h.activate_window(front)
    check(h.wait_until(lambda: h.active_window() == front, 10), "the other client's window comes in front")
    seen = len(other.presses_of("k"))
    h.key(SHORTCUT)
    check(h.wait_until(lambda: [p for p in other.presses_of("k")[seen:] if p[0] == front], 10),
          "once let go, Ctrl+Shift+K reaches the window in front: the program took nothing meanwhile")
    check(other.map_changes(window) == [], "the program's window did not move", other.map_changes(window))
    again.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "shortcut-settings"))
