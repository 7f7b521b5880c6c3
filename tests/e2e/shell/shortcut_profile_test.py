"""A new global shortcut captured in the shipped program's profile page, pressed as a user
presses it (xdotool through the X server): the new combination shows and hides the window,
the old one no longer does, and the next start registers the stored one.

Usage: shortcut_profile_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

OLD, NEW = "ctrl+shift+k", "ctrl+alt+j"
NEW_TEXT = "CmdOrCtrl+Alt+J"
QUIT = 6


def stored_shortcut(sandbox):
    try:
        with open(sandbox.settings_file) as f:
            return json.load(f).get("shortcut")
    except (OSError, ValueError):
        return None


def only_new_toggles(check, client, window, what):
    """The old combination, then the new one: the window hides once, by the new one."""
    before = len(client.map_changes(window))
    h.key(OLD)
    h.key(NEW)
    check(h.wait_map_state(window, "IsUnMapped"), f"{what}: {NEW_TEXT} hides the window in front", h.map_state(window))
    check(client.map_changes(window)[before:] == ["unmap"], f"{what}: Ctrl+Shift+K, pressed first, did nothing",
          client.map_changes(window)[before:])
    h.key(NEW)
    check(h.wait_until(lambda: h.in_front(window), 20), f"{what}: {NEW_TEXT} shows it again", h.active_window())


def test(args, sandbox, check):
    service = sandbox.own(h.StandInService(sandbox))
    program, window = h.start_signed_in(sandbox, args.program, check, service)
    if window is None:
        return
    client = sandbox.own(h.XClient())
    client.watch_map(window)
    h.key(OLD)
    check(h.wait_map_state(window, "IsUnMapped"), "at first Ctrl+Shift+K hides the window")
    h.key(OLD)
    check(h.wait_until(lambda: h.in_front(window), 20), "and shows it", h.active_window())

    # The side bar's second link opens the profile page; its shortcut field is the fifth control
    # after that link (the language picker, sign-out, two check boxes, the field).
    h.key("Tab", "Tab", "Return")
    shown, text = h.wait_page_text("显示/隐藏窗口的快捷键")
    if not check(shown, "the profile page shows the shortcut field", text):
        return
    h.key("Tab", "Tab", "Tab", "Tab", "Tab")
    h.key(NEW)
    check(h.wait_until(lambda: stored_shortcut(sandbox) == NEW_TEXT, 20),
          f"pressing {NEW} in the field stores {NEW_TEXT}", stored_shortcut(sandbox))
    # At the X server: another client can now take the old combination (and gives it back).
    free = h.wait_until(lambda: client.grab("k", h.X.ControlMask | h.X.ShiftMask), 20)
    client.ungrab_all()
    check(free, "the program has let go of Ctrl+Shift+K")
    # Out of the field, which keeps every key (Tab included) and would take the old combination
    # as the next new one: a click on the empty page beside the profile's cards.
    h.click_at(window, 1400, 850)
    only_new_toggles(check, client, window, "after the capture")
    check(stored_shortcut(sandbox) == NEW_TEXT, "the stored text stays", stored_shortcut(sandbox))

    item = h.TrayItem.find(program.pid)
    item.click_entry(QUIT)
    check(program.wait(20) == 0, "the program quits from the tray")
    again, window = h.start_with_window(sandbox, args.program, check, "again", "the program starts again")
    if window is None:
        return
    check(h.wait_until(lambda: h.in_front(window), 20), "its window is in front", h.active_window())
    client.watch_map(window)
    only_new_toggles(check, client, window, "after the restart")
    again.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "shortcut-profile"))
