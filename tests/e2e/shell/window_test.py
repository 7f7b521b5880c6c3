"""The shipped program's first start: the window main, the settings file the page writes at
boot, and, while a tray host shows the tray icon, a close that hides the window while the
process stays.

Usage: window_test.py --program build/<preset>/src/main/veltar --default-server URL
(under dbus-run-session; the harness starts its own Xvfb; no window manager, so the window
is where GTK puts it)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402


def test(args, sandbox, check):
    program = h.start_program(sandbox, args.program)
    window = h.wait_window(timeout=60, pid=program.pid)
    if not check(window is not None, "the window main appears titled veltar", program.stderr()[-500:]):
        return
    check(h.window_title(window) == "veltar", "its title is veltar", h.window_title(window))
    info = h.window_info(window)
    check((info["width"], info["height"]) == (1440, 900), "it opens at 1440 by 900", info)
    hints = h.normal_hints(window)
    check(hints["minimum"] == (1280, 720), "it cannot be made smaller than 1280 by 720", hints)
    check(hints["maximum"] is None, "it has no maximum size", hints)
    wm_class = h.window_property(window, "WM_CLASS")
    check(f'"{h.IDENTIFIER}"' in wm_class, "WM_CLASS names the desktop entry (the identifier)", wm_class)

    # The page's boot copies the built-in address into the store and saves it at once.
    expected = '{\n  "server_addr": "%s"\n}' % args.default_server.rstrip("/")
    text = h.wait_file(sandbox.settings_file, 30)
    check(text is not None and text.rstrip("\n") == expected,
          "after boot settings.json holds the built-in server_addr, pretty-printed", text)
    check(text is not None and json.loads(text) == {"server_addr": args.default_server.rstrip("/")},
          "settings.json has that one member", text)

    # The user closes the page they see, on a desktop whose tray shows the icon.
    shown, text = h.wait_page_text("登录")
    check(shown, "the sign-in page is shown", text)
    if not h.tray_hosted(sandbox, check):
        return
    h.request_close(window)
    check(h.wait_map_state(window, "IsUnMapped"), "closing the window hides it", h.window_info(window))
    # A second without the exit that should not happen is the behaviour under test.
    check(program.wait(1.0) is None, "the process stays after the close", program.wait(0))
    check(h.window_info(window)["width"] == 1440, "the hidden window still exists", h.window_info(window))
    check(not h.find_windows(pid=program.pid), "no window of the program is visible while it is hidden")
    program.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "window"))
