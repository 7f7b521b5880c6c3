"""The update hand-over through the real page: a shell emit of update:ready opens the page's
update question, OK sends app:restart-update back (arriving as null); a dismissed question
sends nothing, a forced one has no cancel button and comes back until OK.

Usage: update_ready_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

DIALOG = """(() => {
  const d = document.querySelector('.vt-dialog');
  if (!d) return null;
  const text = (s) => { const e = d.querySelector(s); return e ? e.textContent.trim() : null; };
  return {title: text('.vt-dialog__title'), message: text('.vt-dialog__message'),
          ok: text('.vt-dialog__ok'), cancel: text('.vt-dialog__cancel'), shown: d.offsetParent !== null};
})()"""


def open_question(probe, payload, timeout=30):
    """Sends update:ready until the page's listener is there and the question is up."""
    def shown():
        if probe.emit("main", "update:ready", json.dumps(payload)) != "ok":
            return None
        return h.wait_until(lambda: probe.value(DIALOG), 2, 0.2)
    return h.wait_until(shown, timeout, 0)


def click(probe, selector):
    return probe.eval(f"document.querySelector('{selector}').click()")


def test(args, sandbox, check):
    t = h.catalogue()
    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return

    # A question the user answers with OK.
    dialog = open_question(probe, {"force": False, "notes": "n", "version": "9.9.9"})
    if not check(dialog is not None, "update:ready from the shell opens the page's update question"):
        return
    check(dialog["message"] == t["dsk.updateReady"].replace("{v}", "9.9.9") + "\nn",
          "the question names the version, then the notes on a line of their own", dialog)
    check((dialog["title"], dialog["ok"], dialog["cancel"]) == (t["dsk.updateTitle"], t["dsk.restartNow"], t["dsk.later"]),
          "it has the update title, the restart button and the later button", dialog)
    since = probe.mark()
    click(probe, ".vt-dialog__ok")
    heard = probe.wait_event("app:restart-update", 10, after=since)
    check(heard is not None and heard["payload"] == "null", "OK sends app:restart-update, heard as null", heard)
    check(h.wait_until(lambda: probe.value(DIALOG) is None, 5), "the question closes after OK")

    # Dismissed: nothing is sent.
    dialog = open_question(probe, {"force": False, "notes": "", "version": "9.9.9"})
    check(dialog and dialog["message"] == t["dsk.updateReady"].replace("{v}", "9.9.9"),
          "without notes the question is the version line alone", dialog)
    since = probe.mark()
    click(probe, ".vt-dialog__cancel")
    check(h.wait_until(lambda: probe.value(DIALOG) is None, 5), "later closes the question")
    time.sleep(1.0)  # a second in which nothing is sent is the behaviour under test
    check(not probe.since(since, "app:restart-update"),
          "later sends nothing to the shell")

    # Forced: no cancel button, and a click beside the card brings the question back.
    dialog = open_question(probe, {"force": True, "notes": "", "version": "10.0.0"})
    check(dialog and dialog["cancel"] is None, "a forced question has no cancel button", dialog)
    check(dialog and dialog["message"] == t["dsk.updateReady"].replace("{v}", "10.0.0") + "\n" + t["dsk.updateForced"],
          "a forced question says the update is required", dialog)
    since = probe.mark()
    probe.eval("document.querySelector('.vt-dialog').dataset.dismissed = 'yes'")
    click(probe, ".vt-mask")
    shown_again = h.wait_until(lambda: probe.value("!!document.querySelector('.vt-dialog:not([data-dismissed])')"),
                               10, 0.2, "a new question after the dismissed one")
    again = probe.value(DIALOG) if shown_again else None
    check(again is not None and again["message"] == (dialog or {}).get("message"),
          "dismissing the forced question shows it again", again)
    check(not probe.since(since, "app:restart-update"),
          "dismissing it sends nothing")
    click(probe, ".vt-dialog__ok")
    heard = probe.wait_event("app:restart-update", 10, after=since)
    check(heard is not None and heard["payload"] == "null", "OK on the forced question sends app:restart-update", heard)
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "update-ready"))
