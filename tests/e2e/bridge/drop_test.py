"""Files dropped on an open conversation in the shipped shell, against the stand-in service: the
page gets them with the type a browser gives a file, so a picture is posted as a picture
(content_type 1) whether its name says so or only its bytes do, and other files as files (2).

Usage: drop_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import shutil
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "harness"))
sys.path.insert(0, os.path.join(here, "..", "probe"))
import harness as h  # noqa: E402
import xdnd  # noqa: E402

PICTURE = os.path.join(here, "..", "..", "..", "icons", "32x32.png")


def test(args, sandbox, check):
    service = sandbox.own(h.StandInService(sandbox))
    sandbox.write_settings({"server_addr": service.url})

    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    check(h.wait_until(lambda: probe.value("!!document.querySelector('#login-user')"), 20), "the sign-in page opens")
    h.sign_in(probe)
    check(h.wait_until(lambda: probe.value("!!document.querySelector('.vt-conv')"), 20),
          "signing in shows the conversations")
    probe.value("(() => { document.querySelector('.vt-conv').click(); return true; })()")
    check(h.wait_until(lambda: probe.value("!!document.querySelector('.vt-composer')"), 20),
          "a conversation opens")

    files = []
    for name, source in (("photo.png", PICTURE), ("screenshot", PICTURE)):
        files.append(sandbox.path(name))
        shutil.copyfile(source, files[-1])
    files.append(sandbox.path("notes"))
    with open(files[-1], "w") as f:
        f.write("order 1234, two items\n")

    window = h.wait_window(pid=probe.proc.pid)
    if not check(window is not None, "the window is up"):
        return
    info = h.window_info(window)
    # The conversation pane: right of the list, above the composer.
    result = xdnd.drop_files(window, info["x"] + 800, info["y"] + 400, files)
    check(result.accepted and result.finished, "the window takes the drop", vars(result))

    uploads = h.wait_until(lambda: (lambda u: u if len(u) == 3 else None)(service.control("uploads")["items"]), 30)
    check(uploads and [(u["orig_name"], u["mime"]) for u in uploads]
          == [("photo.png", "image/png"), ("screenshot", "image/png"), ("notes", "text/plain")],
          "each dropped file is uploaded with its type", uploads)
    # Each message is posted after its upload's answer, so the last may still be on its way.
    def posted_messages():
        found = [m for m in service.control("state")["messages"]["1"] if m.get("file_id")]
        return found if len(found) >= 3 else None
    posted = h.wait_until(posted_messages, 30, what="a message for each of the three files") or [
        m for m in service.control("state")["messages"]["1"] if m.get("file_id")]
    check([(m["content"], m["content_type"]) for m in posted] == [("photo.png", 1), ("screenshot", 1), ("notes", 2)],
          "pictures are posted as pictures and the rest as files", posted)
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "drop"))
