"""Window main stays on the program's own origin: whichever way its page sets off for a page of
another origin, the navigation is refused, an http or https address goes to the default
browser (as a link to a new window does), and the app's page stays where it was with its
state and the framework's global object. The other page never runs, so it reaches nothing.

Usage: remote_page_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb). The remote page is a plain http
page on loopback; were it ever to run, it would report what it saw to its own server.
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

# Calls the program's own page may make; a remote page would try them.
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

# (how the page sets off, the script that does it with the address {url})
NAVIGATIONS = [
    ("location.href", "location.href = {url}"),
    ("location.assign", "location.assign({url})"),
    ("location.replace", "location.replace({url})"),
    ("window.open into the same window", "window.open({url}, '_self')"),
    ("a link without a target", "const a = document.createElement('a'); a.href = {url}; "
                                "document.body.appendChild(a); a.click(); a.remove();"),
    ("a link to the top frame", "const a = document.createElement('a'); a.href = {url}; a.target = '_top'; "
                                "document.body.appendChild(a); a.click(); a.remove();"),
    ("a form sent with GET", "const f = document.createElement('form'); f.method = 'get'; f.action = {url}; "
                             "document.body.appendChild(f); f.submit(); f.remove();"),
]

STAYED = """(async () => ({href: location.href, marker: window.__stayed,
  version: await window.__VESSEL__.core.invoke('plugin:app|version')}))()"""


def test(args, sandbox, check):
    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    check(probe.value("window.__VESSEL__.core.invoke('plugin:app|version')") == "1.0.3",
          "from the program's own page the bridge answers")
    home = probe.value("location.href")
    # A mark on the page's global object: a reload or a new document would not have it.
    probe.value("(window.__stayed = 'the same document', true)")
    handlers = h.SchemeHandlers(sandbox)
    # A page of its own for each way: a form sent with GET replaces the address's query.
    site = sandbox.own(h.LoopbackSite(sandbox, {f"remote-{i}.html": PAGE for i in range(len(NAVIGATIONS))}))
    since = probe.mark()

    def stayed(what):
        state = probe.report(STAYED)
        check(state.get("value") == {"href": home, "marker": "the same document", "version": "1.0.3"},
              f"{what}: the app's page is still there, with its state and its global object", state)

    for index, (what, script) in enumerate(NAVIGATIONS):
        url = f"{site.origin}/remote-{index}.html"
        probe.eval("{ " + script.replace("{url}", json.dumps(url)) + " }")  # a block: its names are its own
        opened = h.wait_until(lambda: any(o.startswith(url) for o in handlers.opened("http")), 20)
        check(opened, f"{what} to an http page: refused, the default browser gets the address",
              handlers.opened("http"))
        stayed(what)
    check(len(handlers.opened("http")) == len(NAVIGATIONS), "each address goes to the browser once",
          handlers.opened("http"))

    secure = "https://example.test/docs?q=1"
    probe.eval(f"location.href = {json.dumps(secure)}")
    check(h.wait_until(lambda: handlers.opened("https") == [secure], 20),
          "an https address goes to the default browser too", handlers.opened("https"))
    stayed("the https address")

    # No browser takes a data: address; it is refused all the same. The page it would show
    # reports to the site, as the remote page would.
    report = f"fetch({json.dumps(site.origin + '/report')}, {{method: 'POST', body: 'data page'}})"
    probe.eval("location.href = " + json.dumps("data:text/html,<script>" + report + "</script>"))
    # Three seconds in which the data: page does not report is the behaviour under test.
    check(h.wait_until(lambda: site.reports, 3, what="a report of the data: page (none is wanted)") is None,
          "a data: address is refused too", site.reports)
    stayed("a data: address")

    # The remote page had every navigation above to run in, and reports at once when it does.
    check(not site.reports, "the remote page never ran in window main", site.reports)
    check(not probe.since(since, "app:unread") and not probe.since(since, "app:lang"),
          "none of its events reach the shell", probe.heard()[since:])
    check("from a remote page" not in h.clipboard_text(2), "nothing was put on the clipboard for it")
    check(handlers.opened("https") == [secure], "nothing but the addresses asked for was opened",
          handlers.opened("https"))
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "remote-page"))
