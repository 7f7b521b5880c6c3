"""Slow update downloads never hold up the page: while more forced checks than the runtime has
workers wait for a 20 MB installer that the stand-in service sends slowly (the first check
downloads it, the others join that check), the page's bridge calls and its requests for
embedded files are all answered, before the download has ended. It then finishes and is
offered to every one of those checks.

Usage: update_slow_download_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
       --update-key build/<preset>/tests/e2e/update-key
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

SIZE = 20 * 1024 * 1024
RATE = 512 * 1024  # bytes a second per download: each one lasts about 40 s
ROUNDS = 5

# One round as the page makes it: two bridge calls (the store), the page itself and its module
# script from the embedded files.
ROUND = """(async () => {
  const store = await window.__VESSEL__.store.load('settings.json');
  const addr = await store.get('server_addr');
  const page = await fetch('/index.html', {cache: 'no-store'});
  const html = await page.text();
  const src = document.querySelector('script[type=module]').getAttribute('src');
  const script = await fetch(src, {cache: 'no-store'});
  const body = await script.arrayBuffer();
  return {addr, page: page.status, html: html.includes('<div id="app">'), script: script.status,
          bytes: body.byteLength};
})()"""


def test(args, sandbox, check):
    key = h.UpdateKey(args.update_key)
    service = h.StandInService(sandbox, https=True)
    record = sandbox.path("installer-ran")
    installer = h.recording_installer(record, padding=SIZE)
    url = service.put_installer("big.run", installer)
    service.set_release({"answer": h.release_answer("1.0.4", url, key.sign(installer))})
    service.fault("/releases/big.run", rate=RATE)

    probe = h.update_probe(sandbox, args.program, service, check)
    if probe is None:
        return
    baseline = probe.report(ROUND, 30)
    check("value" in baseline, "before any download a round of bridge calls and file requests is answered", baseline)

    # More checks than workers: each would hold one for its whole download if it ran there.
    checks = max(4, os.cpu_count() or 1) + 1
    since = probe.mark()
    for _ in range(checks):
        probe.value("window.__VESSEL__.event.emit('app:check-update').then(() => true)")
    # The probe's own listener of the event runs after the shell's: then every check has
    # started or joined.
    h.wait_until(lambda: len(probe.since(since, "app:check-update")) >= checks, 60)
    started = h.wait_until(lambda: service.log("/releases/big.run"), 60)
    check(started and len(started) == 1, f"{checks} forced checks download the installer once",
          len(started or []))
    # The downloads running now, by their start; the scheduled check may add one later.
    running = {d["time"] for d in started or []}

    def downloads():
        return [d for d in service.log("/releases/big.run") if d["time"] in running]

    answered = []
    for n in range(ROUNDS):
        got = probe.report(ROUND, 60)
        answered.append(got)
        check(got.get("value", {}).get("addr") == service.url and got["value"]["page"] == 200
              and got["value"]["html"] and got["value"]["script"] == 200
              and got["value"]["bytes"] == baseline.get("value", {}).get("bytes"),
              f"round {n + 1}: the page's bridge calls and file requests are answered during the downloads", got)
    check(running and not any("finished" in d for d in downloads()),
          "every round was answered while all those downloads were still running",
          [d.get("finished") for d in downloads()])

    # They finish, pass their signature check and are offered: the page hears an update:ready
    # for each.
    def offers():
        ready = [e for e in probe.since(since, "probe:heard") if json.loads(e["payload"])["name"] == "update:ready"]
        return len(ready) >= checks and ready
    ready = h.wait_until(offers, SIZE // RATE + 90, 0.5)
    check(ready, f"all {checks} checks end with update:ready", len(ready or []))
    check(h.wait_until(lambda: all("finished" in d for d in downloads()), 20), "the service sent it whole")
    check(h.read_record(record) is None, "nothing is installed without the user's answer")
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "update-slow-download"))
