"""One update check at a time, end to end: four checks the page asks for, the later three while
the first is still at the service, make one request and one download. The installer, endless
over plain http, is refused once it passes the installer limit; every check ends silently, as
a refused download does, and the process's peak memory (VmHWM) stays under the limit plus
300 MB. The shell goes on answering the page; the updater's own page command is refused; a
later check runs afresh.

Usage: update_joined_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
       --update-key build/<preset>/tests/e2e/update-key --max-installer BYTES
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

LATEST = "/api/desktop/latest"
INSTALLER = "/releases/endless.run"
CHECKS = 4
# What the program uses anyway beside one installer: the engine's UI process, libcurl, TLS.
SLACK = 300 * 1000 * 1000


def test(args, sandbox, check):
    if not check(args.max_installer > 0, "the build's installer limit is given (--max-installer)"):
        return
    limit = args.max_installer
    key = h.UpdateKey(args.update_key)
    service = h.StandInService(sandbox, https=True)
    plain = h.StandInService(sandbox, name="plain-service")
    service.set_release({"answer": h.release_answer("1.0.4", plain.url + INSTALLER, key.sign(b"x"))})
    plain.fault(INSTALLER, endless=4 * limit)
    service.fault(LATEST, hold=True)

    # The scheduled check is kept out of the way: only the page's checks run here.
    probe = h.update_probe(sandbox, args.program, service, check,
                           env={"VELTAR_PROBE_UPDATE_SCHEDULE": "3600000 21600000"})
    if probe is None:
        return
    since = probe.mark()
    for n in range(CHECKS):
        check(h.page_emit(probe, "app:check-update"), f"the page asks for check {n + 1}")
    # The probe's own listener of the event runs after the shell's: then every check has
    # started or joined.
    check(h.wait_until(lambda: len(probe.since(since, "app:check-update")) >= CHECKS, 30),
          f"the shell has taken all {CHECKS} requests")
    held = service.control(f"held?path={LATEST}&min=1&timeout=30")["held"]
    check(held == 1, f"{CHECKS} checks ask the endpoint once", held)
    service.control("let-go", {"path": LATEST})

    def download_over():
        log = plain.log(INSTALLER)
        return log if log and all("ended" in d for d in log) else None
    ended = h.wait_until(download_over, 120)
    check(ended and len(ended) == 1, "the installer is downloaded once", ended)
    sent = ended[0].get("sent", 0) if ended else 0
    check(limit - (1 << 20) <= sent < 4 * limit, "it is given up on near the limit, long before its end",
          (sent, limit))
    peak = h.peak_memory(probe.pid)
    check(peak < limit + SLACK, f"the peak memory stays under the limit plus {SLACK // 10**6} MB",
          f"VmHWM {peak // 10**6} MB, limit {limit // 10**6} MB")
    check(probe.report("1 + 1").get("value") == 2, "the page is still answered")
    check(not h.relayed(probe, since, "update:ready") and not h.relayed(probe, since, "update:none"),
          "no check says anything of a refused download", probe.since(since, "probe:heard"))

    # The updater plugin's own page command is no way round that: it is refused and asks nothing.
    asked = len(service.log(LATEST))
    refused = probe.report("window.__VESSEL__.updater.check()")
    check("error" in refused, "the page's updater check command is refused", refused)
    check(len(service.log(LATEST)) == asked and len(plain.log(INSTALLER)) == 1, "it makes no request")

    # A check asked for after that one ended makes a request of its own and reports what it finds.
    service.set_release({"status": 204})
    since = probe.mark()
    check(h.page_emit(probe, "app:check-update"), "the page asks again")
    check(h.wait_until(lambda: h.relayed(probe, since, "update:none"), 30), "a later check reports update:none")
    check(len(service.log(LATEST)) == 2, "it asked the endpoint itself", len(service.log(LATEST)))
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "update-joined"))
