"""A page that window main was navigated to outside the program's own assets reaches nothing:
each of its bridge calls is refused with the allow-list's text, and its events never reach
the shell.

Usage: remote_page_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb). The remote page is a plain http
page on loopback; it reports what it saw to its own server, since it cannot reach the shell.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

# Calls the program's own page may make; from a remote page each one is refused.
COMMANDS = [
    ("plugin:app|version", {}),
    ("plugin:store|load", {"path": "settings.json"}),
    ("plugin:opener|open_url", {"url": "https://example.test/"}),
    ("plugin:clipboard-manager|write_text", {"text": "from a remote page"}),
    ("plugin:event|emit", {"event": "app:lang", "payload": "remote"}),
]

PAGE = """<!doctype html><meta charset="utf-8"><title>remote</title><script>
const calls = %s;
(async () => {
  const v = window.__VESSEL__;
  const seen = {hasVessel: !!v, results: []};
  for (const [cmd, args] of calls) {
    try { seen.results.push({cmd, ok: await v.core.invoke(cmd, args)}); }
    catch (e) { seen.results.push({cmd, error: String(e)}); }
  }
  try { await v.event.emit('app:unread', 99); seen.emit = 'sent'; } catch (e) { seen.emit = String(e); }
  await fetch('/report', {method: 'POST', body: JSON.stringify(seen)});
})();
</script>""" % json.dumps([[c, a] for c, a in COMMANDS])


def test(args, sandbox, check):
    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    check(probe.value("window.__VESSEL__.core.invoke('plugin:app|version')") == "1.0.3",
          "from the program's own page the same bridge answers")
    handlers = h.SchemeHandlers(sandbox)
    site = sandbox.own(h.LoopbackSite(sandbox, {"remote.html": PAGE}))
    since = probe.mark()
    probe.eval(f"location.href = '{site.origin}/remote.html'")
    report = h.wait_until(lambda: site.reports, 30)
    if not check(report, "the remote page loads in window main and reports back"):
        return
    seen = json.loads(report[0][1])
    check(seen["hasVessel"], "the framework's global object is there too", seen)
    results = {r["cmd"]: r for r in seen["results"]}
    for command, _ in COMMANDS:
        r = results.get(command, {})
        check(r.get("error") == f"Command {command} not allowed by ACL",
              f"{command} from the remote page is refused with the allow-list's text", r)
    check(seen.get("emit") == "Command plugin:event|emit not allowed by ACL", "so is its event emit", seen.get("emit"))
    time.sleep(1.0)  # a second in which nothing arrives is the behaviour under test
    check(not probe.since(since, "app:unread") and not probe.since(since, "app:lang"),
          "none of its events reach the shell", probe.heard()[since:])
    check(not handlers.opened("https"), "nothing was opened for it", handlers.opened("https"))
    check("from a remote page" not in h.clipboard_text(2), "nothing was put on the clipboard for it")
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "remote-page"))
