"""Quit from the shipped program's tray menu while an agent is signed in: the program ends
with 0 and writes the window state, and the page's six sign-in keys are gone from its local
storage while the service address and the language stay, as WebKit keeps them on disk and as
the next start shows them (the sign-in page, in the language picked before).

Usage: tray_quit_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows)
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

QUIT = 6  # the menu's last entry
KEPT = ("server_addr", "lang")


def quit_from_tray(program, check, what):
    item = h.TrayItem.find(program.pid)
    if not check(item is not None, f"{what}: the tray item is on the bus"):
        return None
    clicked = time.monotonic()
    item.click_entry(QUIT)
    code = program.wait(20)
    check(code == 0, f"{what}: the menu's quit ends the program with 0", (code, program.stderr()[-500:]))
    print(f"     ({what}: ended {time.monotonic() - clicked:.2f} s after the click)")
    return code


def test(args, sandbox, check):
    service = sandbox.own(h.StandInService(sandbox))
    first, window = h.start_signed_in(sandbox, args.program, check, service, "first")
    if window is None:
        return
    # The language picker of the workspace's top bar is its third control: Down picks 繁體中文.
    h.key("Tab", "Tab", "Tab")
    h.key("Down")
    wanted = set(h.SIGN_IN_KEYS) | set(KEPT)
    on_disk = h.wait_until(lambda: (lambda s: s if wanted <= set(s) and s.get("lang") == "zh-TW" else None)(
        h.local_storage_on_disk(sandbox)), 40, 0.5)
    if not check(on_disk, "signed in, WebKit has the sign-in keys, the address and the language on disk",
                 h.local_storage_on_disk(sandbox)):
        return

    state_file = os.path.join(sandbox.env["XDG_CONFIG_HOME"], h.IDENTIFIER, ".window-state.json")
    if quit_from_tray(first, check, "signed in") != 0:
        return
    try:
        with open(state_file) as f:
            main = json.load(f).get("main", {})
    except (OSError, ValueError) as error:
        main = {"error": str(error)}
    check((main.get("width"), main.get("height")) == (1440, 900), "the window state of main is written", main)

    second, window = h.start_with_window(sandbox, args.program, check, "second", "the program starts again")
    if window is None:
        return
    shown, text = h.wait_page_text("登入")
    check(shown, "the next start opens the sign-in page, in traditional Chinese", text)
    stored = h.local_storage_on_disk(sandbox)
    gone = [k for k in h.SIGN_IN_KEYS if k in stored]
    check(not gone, "on disk the six sign-in keys are gone", {k: stored[k] for k in gone})
    check(stored.get("server_addr") == service.url and stored.get("lang") == "zh-TW",
          "and the service address and the language are kept", {k: stored.get(k) for k in KEPT})
    quit_from_tray(second, check, "signed out")


if __name__ == "__main__":
    sys.exit(h.main(test, "tray-quit"))
