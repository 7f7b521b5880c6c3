"""The global shortcut of the shipped program, pressed as a user presses it (xdotool's key
presses through the X server): with no settings file Ctrl+Shift+K hides the window in front
and brings it back when it is hidden, minimised or behind another window, and holding the keys
down toggles once.

Usage: shortcut_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

SHORTCUT = "ctrl+shift+k"


def test(args, sandbox, check):
    program, window = h.start_managed(sandbox, args.program, check)
    if window is None:
        return
    # The page's boot writes the store; the shortcut is read from it only at start, and there
    # is none in it.
    check(h.wait_until(lambda: os.path.exists(sandbox.settings_file), 30), "the page has written settings.json")
    check(h.wait_until(lambda: h.in_front(window), 20), "the new window is in front", h.active_window())
    client = sandbox.own(h.XClient())
    client.watch_map(window)

    h.key(SHORTCUT)
    check(h.wait_map_state(window, "IsUnMapped"), "Ctrl+Shift+K hides the window that is in front",
          (h.map_state(window), h.active_window()))
    check(client.map_changes(window) == ["unmap"], "and only hides it", client.map_changes(window))

    h.key(SHORTCUT)
    check(h.wait_until(lambda: h.in_front(window), 20), "pressed again it shows the hidden window in front",
          (h.map_state(window), h.active_window()))

    check(h.minimise(window), "the window is minimised", h.net_wm_state(window))
    h.key(SHORTCUT)
    check(h.wait_until(lambda: h.in_front(window), 20),
          "Ctrl+Shift+K restores and focuses the minimised window", (h.net_wm_state(window), h.active_window()))

    other = client.open_window("another program")
    h.activate_window(other)
    check(h.wait_until(lambda: h.active_window() == other, 10), "another window comes in front",
          h.active_window())
    h.key(SHORTCUT)
    check(h.wait_until(lambda: h.in_front(window), 20), "Ctrl+Shift+K brings the window back from behind it",
          h.active_window())

    # The display repeats a held key: held over the other window, one K gives several presses.
    h.activate_window(other)
    h.wait_until(lambda: h.active_window() == other, 10)
    before = len(client.presses_of("a"))
    h.hold_keys("a", 1.5)
    repeats = h.wait_until(lambda: len(client.presses_of("a")) - before > 2, 5)
    check(repeats, "the display repeats a held key (the next check means something)",
          len(client.presses_of("a")) - before)
    h.activate_window(window)
    check(h.wait_until(lambda: h.in_front(window), 10), "the window is in front again", h.active_window())

    changes = len(client.map_changes(window))
    h.hold_keys(SHORTCUT, 1.5)
    check(h.wait_map_state(window, "IsUnMapped"), "holding Ctrl+Shift+K down hides the window",
          h.map_state(window))
    # A second press after the release is the sync point: it must be the first show since.
    h.key(SHORTCUT)
    check(h.wait_until(lambda: h.in_front(window), 20), "and the next press shows it", h.active_window())
    check(client.map_changes(window)[changes:] == ["unmap", "map"],
          "the hold toggled once: one hide, then the one show of the next press",
          client.map_changes(window)[changes:])
    check(program.running(), "the program runs on", program.wait(0))
    program.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "shortcut"))
