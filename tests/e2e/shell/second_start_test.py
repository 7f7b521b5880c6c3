"""A second start of the shipped program hands over to the running copy and ends with 0; the
running copy's window is shown, unminimised and focused whatever state it was in. A local peer
that trickles its message holds up no start; a start whose running copy hangs gives up with a
message and a non-zero status; directories in the way of the lock and the socket are cleared,
and twenty starts at once still give one copy.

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
    # A tray shows the icon, so a close hides the window.
    if not h.tray_hosted(sandbox, check):
        return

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

    hostile_peers(args, sandbox, check, first, window)
    first.terminate()
    simultaneous_starts(args, sandbox, check)


def hostile_peers(args, sandbox, check, first, window):
    _, sock = h.single_instance_paths(sandbox)
    peer = h.TricklingPeer(sock)
    check(h.close_to_hidden(window), "beside a trickling peer: the window is hidden first", h.window_info(window))
    second = h.Program(sandbox, [args.program], "beside-a-trickling-peer")
    code = second.wait(20)
    check(code == 0, "beside a trickling peer: the second start ends with 0", (code, second.stderr()[-500:]))
    check(h.wait_map_state(window, "IsViewable"), "beside a trickling peer: the running window is shown",
          h.window_info(window))
    check(h.wait_until(peer.dropped.is_set, 30), "the trickling peer is dropped by the running copy")
    peer.stop()

    first.pause()
    try:
        hung = h.Program(sandbox, [args.program], "while-the-first-hangs")
        code = hung.wait(30)
        err = hung.stderr()
    finally:
        first.resume()
    check(code is not None and code != 0, "the first copy hangs: the second start gives up with a non-zero status",
          (code, err[-500:]))
    check(f"(pid {first.pid})" in err and "did not answer" in err and sock in err,
          "it says which copy did not answer", err[-500:])
    check(h.find_windows() == [window], "the first copy hangs: no other window opened", h.find_windows())
    after = h.Program(sandbox, [args.program], "after-the-hang")
    code = after.wait(20)
    check(code == 0, "once the first copy runs again a second start hands over", (code, after.stderr()[-500:]))


def simultaneous_starts(args, sandbox, check):
    lock, sock = h.single_instance_paths(sandbox)
    for path in (lock, sock):  # the lock file stays after a copy ends; the socket may too
        if os.path.lexists(path):
            os.remove(path)
        os.makedirs(path)
    with open(os.path.join(sock, "kept.txt"), "w") as f:
        f.write("mine")
    starts = [h.Program(sandbox, [args.program], f"together-{n}") for n in range(20)]
    h.wait_until(lambda: sum(p.running() for p in starts) <= 1, 60)
    running = [p for p in starts if p.running()]
    check(len(running) == 1, "twenty starts at once with directories in the way: one copy runs",
          [p.name for p in running])
    codes = [p.wait(0) for p in starts if not p.running()]
    check(codes == [0] * 19, "every other start hands over and ends with 0", codes)
    if running:
        window = h.wait_window(timeout=60, pid=running[0].pid)
        check(window is not None, "the one copy opens its window", running[0].stderr()[-500:])
        check(h.find_windows() == [window], "and it is the only window", h.find_windows())
        aside = [n for n in os.listdir(sandbox.env["XDG_RUNTIME_DIR"]) if n.startswith(os.path.basename(sock) + ".")]
        check(any(os.path.exists(os.path.join(sandbox.env["XDG_RUNTIME_DIR"], n, "kept.txt")) for n in aside),
              "the file that was in the way is kept beside the socket", aside)
        running[0].terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "second-start"))
