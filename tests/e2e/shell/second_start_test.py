"""A second start of the shipped program hands over to the running copy and ends with 0; the
running copy's window is shown, unminimised and focused whatever state it was in.

Usage: second_start_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb and openbox, since minimising
and focus need a window manager)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402


def leave_visible(window):
    return True


# (what the user did to the window, how, the second start's arguments and working folder)
CASES = [
    ("visible", leave_visible, [], None),
    ("closed to hidden", h.close_to_hidden, [], None),
    ("minimised", h.minimise, [], None),
    ("closed to hidden, started with arguments elsewhere", h.close_to_hidden, ["--flag", "a file.txt"], "/"),
    ("minimised again", h.minimise, [], None),
]


def test(args, sandbox, check):
    wm = sandbox.own(h.WindowManager(sandbox))
    if not check(wm.ready, "the window manager runs"):
        return
    first = h.start_program(sandbox, args.program)
    window = h.wait_window(timeout=60, pid=first.pid)
    if not check(window is not None, "the first copy's window appears", first.stderr()[-500:]):
        return
    shown, text = h.wait_page_text("登录")
    check(shown, "it shows the sign-in page", text)

    for n, (state, put, extra_args, cwd) in enumerate(CASES):
        if not check(put(window), f"{state}: the window is put in that state", h.window_info(window)):
            continue
        second = h.Program(sandbox, [args.program] + extra_args, f"second-{n}", cwd=cwd)
        code = second.wait(20)
        check(code == 0, f"{state}: the second start ends with 0", (code, second.stderr()[-500:]))
        check(h.wait_map_state(window, "IsViewable"), f"{state}: the running window is shown",
              h.window_info(window))
        check("_NET_WM_STATE_HIDDEN" not in h.net_wm_state(window), f"{state}: it is not minimised",
              h.net_wm_state(window))
        check(h.wait_until(lambda: h.active_window() == window, 10), f"{state}: it has the focus",
              h.active_window())
        check(h.find_windows() == [window], f"{state}: no other window opened", h.find_windows())
        check(first.running(), f"{state}: the first copy keeps running")
    first.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "second-start"))
