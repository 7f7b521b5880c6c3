"""Closing the shipped program's window where no tray shows its icon: with no tray host on the
bus a close minimises the window, which stays in the taskbar's list, and the global shortcut,
the tray menu's "open" and a second start bring it back; once a host is registered a close
hides the window; when the host or the whole watcher goes, a close minimises again.

Usage: close_without_tray_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows; the
tray watcher and host are the tests' own, sni_standin.py)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

SHORTCUT = "ctrl+shift+k"
OPEN = 0


def minimised_by_close(window):
    """A close request; True once the window manager keeps the window iconified."""
    h.request_close(window)
    return h.wait_until(lambda: h.wm_state(window) == "Iconic" and "_NET_WM_STATE_HIDDEN" in h.net_wm_state(window),
                        10) is not None


def hidden_by_close(window):
    """A close request; True once the window is withdrawn: unmapped and no longer managed."""
    h.request_close(window)
    return h.wait_until(lambda: h.map_state(window) == "IsUnMapped" and h.wm_state(window) in (None, "Withdrawn"),
                        10) is not None


def test(args, sandbox, check):
    program, window = h.start_managed(sandbox, args.program, check)
    if window is None:
        return
    item = h.TrayItem.find(program.pid)
    if not check(item is not None, "the tray item is on the bus", program.stderr()[-500:]):
        return
    check(h.wait_until(lambda: h.in_front(window), 20), "the new window is in front", h.active_window())
    check(not h.has_owner(h.session_bus(), h.WATCHER), "there is no tray watcher on the bus")

    def shortcut():
        h.key(SHORTCUT)

    def open_from_tray():
        item.click_entry(OPEN)

    def second_start():
        code = h.Program(sandbox, [args.program], f"second-{len(sandbox.children)}").wait(20)
        check(code == 0, "the second start hands over and ends with 0", code)

    def closes_to(put_away, state, case, bring_back=shortcut, how="the global shortcut"):
        if not check(put_away(window), f"{case}: a close {state} the window",
                     (h.map_state(window), h.wm_state(window), h.net_wm_state(window))):
            return
        listed = window in h.client_list()
        check(listed == (put_away is minimised_by_close),
              f"{case}: the taskbar " + ("still lists it" if listed else "no longer lists it"), h.client_list())
        check(program.running(), f"{case}: the program runs on", program.wait(0))
        bring_back()
        check(h.wait_until(lambda: h.in_front(window), 20), f"{case}: {how} brings the window back in front",
              (h.map_state(window), h.wm_state(window), h.net_wm_state(window), h.active_window()))
        check(h.wm_state(window) == "Normal", f"{case}: it is a normal window again", h.wm_state(window))

    for bring_back, how in [(shortcut, "the global shortcut"), (open_from_tray, 'the tray menu\'s "open"'),
                            (second_start, "a second start")]:
        closes_to(minimised_by_close, "minimises", "no watcher", bring_back, how)

    watcher = sandbox.own(h.StandInWatcher(sandbox))
    if not check(watcher.ready, "a tray watcher comes on the bus", watcher.program.stderr()[-500:]):
        return
    check(watcher.wait_handled(False, 0), "the program asks it whether a host is there: none is", watcher.answers())
    closes_to(minimised_by_close, "minimises", "a watcher without a host")

    def host_comes(name):
        seen = len(watcher.answers())
        host = sandbox.own(h.StandInHost(sandbox, name))
        check(host.ready, f"{name}: a tray host registers", host.program.stderr()[-500:])
        check(watcher.wait_handled(True, seen), f"{name}: the program learns of it (StatusNotifierHostRegistered)",
              watcher.answers())
        return host

    host = host_comes("host")
    closes_to(hidden_by_close, "hides", "a tray host")
    closes_to(hidden_by_close, "hides", "a tray host", open_from_tray, 'the tray menu\'s "open"')

    seen = len(watcher.answers())
    host.stop()
    check(watcher.wait_handled(False, seen), "the host goes and the program learns of it "
          "(StatusNotifierHostUnregistered)", watcher.answers())
    closes_to(minimised_by_close, "minimises", "the host gone")

    host_comes("host-again")
    closes_to(hidden_by_close, "hides", "a host again")
    watcher.stop()
    check(h.wait_until(lambda: not h.has_owner(h.session_bus(), h.WATCHER), 10), "the watcher leaves the bus")
    # The bus tells the item of the owner change before anything it routes to the item later.
    check(item.prop("Id").unpack() == "main-tray", "the tray item answers after that")
    closes_to(minimised_by_close, "minimises", "the watcher gone with its host")
    program.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "close-without-tray"))
