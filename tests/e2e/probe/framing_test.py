"""Another origin cannot frame the app's own page: a remote page that puts vessel://localhost/ in
an iframe gets nothing rendered there, while a frame of its own origin beside it renders.

The program's window never shows a page of another origin (tests/e2e/bridge/remote_page_test.py),
so the framer is the page of a window opened on it: vessel-probe with --url, the Linux backend
and the framework's page scripts alone.

Usage: framing_test.py --program build/<preset>/tests/e2e/probe/vessel-probe
(under dbus-run-session; the harness starts its own Xvfb). What the frames show is read from
the screen; the remote page tells its own server when its own frame loaded.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402
from backend_test import TITLE, Probe  # noqa: E402

LIME, MAGENTA = (0, 255, 0), (255, 0, 255)
APP = (0, 0, 640, 480)       # x, y, width, height inside the page
OWN = (700, 0, 200, 150)

PAGE = """<!doctype html><meta charset="utf-8"><title>framer</title>
<style>
  html, body { margin: 0; background: rgb(0, 255, 0); }
  iframe { position: absolute; border: 0; top: %dpx; }
  #app { left: %dpx; width: %dpx; height: %dpx; }
  #own { left: %dpx; width: %dpx; height: %dpx; }
</style>
<iframe id="app" src="vessel://localhost/" onload="fetch('/report/app', {method: 'POST', body: 'load'})"></iframe>
<iframe id="own" src="/own.html" onload="fetch('/report/own', {method: 'POST', body: 'load'})"></iframe>
""" % (APP[1], APP[0], APP[2], APP[3], OWN[0], OWN[2], OWN[3])

OWN_PAGE = """<!doctype html><style>html, body { margin: 0; height: 100%; background: rgb(255, 0, 255); }</style>"""


def test(args, sandbox, check):
    site = sandbox.own(h.LoopbackSite(sandbox, {"framer.html": PAGE, "own.html": OWN_PAGE}))
    probe = Probe(args.program, sandbox, "framing", f"{site.origin}/framer.html")
    window = h.wait_window(TITLE, timeout=60)
    if not check(window is not None, "the window opens on the remote page"):
        return
    info = h.window_info(window)

    loaded = h.wait_until(lambda: "/report/own" in {path for path, _ in site.reports}, 30)
    check(loaded, "the remote page and its own frame load", site.reports)

    def colours(rect):
        x, y, width, height = rect
        return h.WindowImage.screen((info["x"] + x, info["y"] + y, width, height)).colours()

    # The frame of the page's own origin renders: the screen shows what the page draws.
    own = h.wait_until(lambda: (lambda c: c if set(c) == {MAGENTA} else None)(colours(OWN)), 30)
    check(own, "the remote page's own frame renders beside it", colours(OWN))
    # The app's page drew nothing in its frame, then or in the next three seconds. Unguarded, a
    # framed copy has painted its first screen by the time the frame beside it shows.
    app_frame = [set(colours(APP))]
    for _ in range(10):
        time.sleep(0.3)  # three seconds of nothing drawn is the behaviour under test
        app_frame.append(set(colours(APP)))
    seen = set().union(*app_frame)
    check(len(seen) == 1, "the app's own page shows nothing in the other origin's frame",
          sorted(seen)[:10])
    check(probe.proc.poll() is None, "the program is still running")
    exit_line, code = probe.quit()
    check(code == 0, "it ends cleanly", code)


if __name__ == "__main__":
    sys.exit(h.main(test, "framing"))
