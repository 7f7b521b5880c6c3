"""The page's local storage survives a restart of the shipped program: the language picked
on the sign-in page is the language of the next start.

Usage: local_storage_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb). The page is read as a user
would: select all, copy, and the clipboard read back with xclip.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

CHINESE_SIGN_IN = "登录"
ENGLISH_SIGN_IN = "Sign in"


def test(args, sandbox, check):
    first = h.start_program(sandbox, args.program, "first")
    window = h.wait_window(timeout=60, pid=first.pid)
    if not check(window is not None, "the window appears", first.stderr()[-500:]):
        return
    found, text = h.wait_page_text(CHINESE_SIGN_IN)
    check(found, "a fresh profile opens the sign-in page in simplified Chinese", text)

    # The language picker is the page's first control: focus it and pick English by its letter.
    # One xdotool run: the page takes the keys in order, so "e" reaches the focused picker.
    h.key("Tab", "e")
    found, text = h.wait_page_text(ENGLISH_SIGN_IN)
    check(found and CHINESE_SIGN_IN not in text, "picking English relabels the page", text)

    # No tray to quit from here: the copy is ended by a signal, the harshest end it can have.
    first.terminate()
    check(not first.running(), "the first copy has ended")

    second = h.start_program(sandbox, args.program, "second")
    window = h.wait_window(timeout=60, pid=second.pid)
    if not check(window is not None, "a stale lock does not keep the next copy from starting",
                 second.stderr()[-500:]):
        return
    found, text = h.wait_page_text(ENGLISH_SIGN_IN)
    check(found and CHINESE_SIGN_IN not in text, "after the restart the page is in English again", text)
    check(args.default_server.rstrip("/") in text, "and shows the stored service address", text)
    second.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "local-storage"))
