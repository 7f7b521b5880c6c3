"""Updates the shell must not take, against the stand-in service over HTTPS: a signature over
other bytes, a broken signature, a signature by another key and an installer answering 404
give no event and leave nothing pending, so a later app:restart-update does nothing; an
app:restart-update with nothing pending does nothing; an http service address makes no
request at all. Last, a good update in the same process shows that the way through works.

Usage: update_refused_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
       --update-key build/<preset>/tests/e2e/update-key
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import stat
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

LATEST = "/api/desktop/latest"


def set_server_addr(probe, address):
    """The page stores the service address, as its setup page does."""
    script = ("window.__VESSEL__.store.load('settings.json').then(async (s) => { "
              f"await s.set('server_addr', {json.dumps(address)}); await s.save(); return true; }})")
    return probe.value(script) is True


def test(args, sandbox, check):
    key = h.UpdateKey(args.update_key)
    other = h.UpdateKey.make(sandbox.path("other-key"))
    service = h.StandInService(sandbox, https=True)
    plain = h.StandInService(sandbox, name="plain-service")
    record = sandbox.path("installer-ran")
    installer = h.recording_installer(record)
    url = service.put_installer("installer.run", installer)

    probe = h.update_probe(sandbox, args.program, service, check)
    if probe is None:
        return

    def nothing_happens(what):
        """app:restart-update from the page: the shell's listener runs (the probe's own listener
        of that event runs after it) and starts nothing."""
        since = probe.mark()
        h.page_emit(probe, "app:restart-update")
        heard = probe.wait_event("app:restart-update", 20, after=since)
        check(heard is not None and probe.running(), f"{what}: app:restart-update is handled and the shell runs on",
              probe.wait(0))
        check(h.read_record(record) is None and not h.update_folders(sandbox),
              f"{what}: no installer is written or started", h.update_folders(sandbox))

    def fresh_check(since):
        """A forced check that runs on its own, after the one before has ended: one asked for
        while that one still runs joins it and ends as it does. The service holds the endpoint
        until a check of its own asks it."""
        service.fault(LATEST, hold=True)
        for _ in range(10):
            h.page_emit(probe, "app:check-update")
            if service.control(f"held?path={LATEST}&min=1&timeout=5")["held"] >= 1:
                break
        service.control("let-go", {"path": LATEST})
        return h.wait_until(lambda: h.relayed(probe, since, "update:none"), 30)

    nothing_happens("before any check")

    # (what, installer address, signature): each must be refused after its download.
    refused = [
        ("a signature over other bytes", url, key.sign(installer + b"\n")),
        ("a broken signature", url, key.sign(installer)[:-8] + "AAAAAAA="),
        ("a signature by another key", url, other.sign(installer)),
        ("an installer answering 404", service.url + "/releases/missing.run", key.sign(installer)),
    ]
    start = probe.mark()
    for what, address, signature in refused:
        service.control("log", method="DELETE")
        service.set_release({"answer": h.release_answer("1.0.4", address, signature)})
        since = probe.mark()
        h.page_emit(probe, "app:check-update")
        path = address[len(service.url):]
        fetched = h.wait_until(lambda: service.log(path), 30)
        check(fetched and fetched[0]["status"] == (404 if "missing" in path else 200),
              f"{what}: the forced check downloads the installer", fetched)
        # A later check that finds nothing shows the shell still checks, and a forced one
        # reports it; the refused one has sent nothing.
        service.set_release({"status": 204})
        none = fresh_check(since)
        check(none, f"{what}: a following forced check that finds nothing reports update:none")
        ready = h.relayed(probe, since, "update:ready")
        check(not ready, f"{what}: no update:ready", ready)
        nothing_happens(what)
    check(not h.relayed(probe, start, "update:ready"), "no update:ready came from any refused update")

    # An http address: the check ends before any request, and a forced one says so.
    check(set_server_addr(probe, plain.url), "the page stores an http service address")
    since = probe.mark()
    h.page_emit(probe, "app:check-update")
    check(h.wait_until(lambda: h.relayed(probe, since, "update:none"), 30),
          "with an http address a forced check reports update:none")
    check(plain.log() == [], "with an http address no request reaches the service", plain.log())
    nothing_happens("after the http check")

    # A good update: the same process takes it, so the refusals above were not for want of a way.
    check(set_server_addr(probe, service.url + "//"), "the page stores the https address again")
    service.set_release({"answer": h.release_answer("v1.0.4", url, key.sign(installer))})
    since = probe.mark()
    h.page_emit(probe, "app:check-update")
    ready = h.wait_until(lambda: h.relayed(probe, since, "update:ready"), 30)
    check(ready and ready[0]["payload"] == {"force": False, "notes": "notes of v1.0.4", "version": "1.0.4"},
          "a good update sends update:ready with its version and notes", ready)
    asked = service.log(LATEST)
    check(asked and asked[-1]["query"] == {"platform": "linux", "arch": "x86_64", "version": "1.0.3"},
          "the endpoint is asked for linux, x86_64 and the running version", asked)
    h.page_emit(probe, "app:restart-update")
    check(probe.wait(30) == 0, "app:restart-update then installs it and the shell ends with 0", probe.stderr()[-500:])
    ran = h.wait_until(lambda: h.read_record(record), 30)
    check(ran and ran[1:] == ["--passive", "--restart", "--update", "--args"],
          "the installer is started with --passive --restart --update --args", ran)
    folders = h.update_folders(sandbox)
    check(ran and len(folders) == 1 and ran[0] == os.path.join(folders[0], "installer.run"),
          "it runs from a fresh folder under TMPDIR", (ran, folders))
    check(folders and stat.S_IMODE(os.stat(folders[0]).st_mode) == 0o700, "that folder is private (0700)")


if __name__ == "__main__":
    sys.exit(h.main(test, "update-refused"))
