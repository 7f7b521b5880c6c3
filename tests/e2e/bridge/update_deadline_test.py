"""Update checks end at their deadline, end to end: the update answer trickles at 2 bytes a
second, which the stall rule lets through, and would take minutes to arrive. The answer's
deadline is set short for the test (VELTAR_PROBE_ANSWER_DEADLINE), and so are the update
thread's waits (VELTAR_PROBE_UPDATE_SCHEDULE). Each scheduled check gives up at the deadline and
the next one comes an interval after that end; a forced check reports update:none; and the
scheduled checks still run after it.

Usage: update_deadline_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
       --update-key build/<preset>/tests/e2e/update-key
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

LATEST = "/api/desktop/latest"
DEADLINE, FIRST_WAIT, INTERVAL = 3.0, 1.0, 4.0  # seconds
# The service logs a request a little after the check started it, and its end a little after
# the check gave up.
JITTER = 1.0
# How late anything may come before the test calls it a hang.
LATE = 60


def test(args, sandbox, check):
    key = h.UpdateKey(args.update_key)
    service = h.StandInService(sandbox, https=True)
    installer = h.recording_installer(sandbox.path("installer-ran"))
    url = service.put_installer("installer.run", installer)
    service.set_release({"answer": h.release_answer("1.0.4", url, key.sign(installer))})
    service.fault(LATEST, rate=2)

    probe = h.update_probe(sandbox, args.program, service, check, env={
        "VELTAR_PROBE_ANSWER_DEADLINE": str(int(DEADLINE * 1000)),
        "VELTAR_PROBE_UPDATE_SCHEDULE": f"{int(FIRST_WAIT * 1000)} {int(INTERVAL * 1000)}",
    })
    if probe is None:
        return

    def asked(count):
        log = service.log(LATEST)
        return len(log) >= count and all("ended" in e for e in log[:count]) and log

    # The scheduled checks, without the page: each one is given up on at its deadline, and the
    # next starts an interval after the end of the one before.
    log = h.wait_until(lambda: asked(2), 2 * (DEADLINE + INTERVAL) + LATE)
    if not check(log, "the scheduled checks ask the endpoint again and again", service.log(LATEST)):
        return
    first, second = log[0], log[1]
    check(DEADLINE - JITTER <= first["ended"] - first["time"] <= DEADLINE + LATE,
          f"the first scheduled check gives up on the answer at its deadline ({DEADLINE} s)",
          round(first["ended"] - first["time"], 2))
    check(second["time"] - first["ended"] >= INTERVAL - JITTER,
          f"the next one comes {INTERVAL} s after the end of the first", round(second["time"] - first["ended"], 2))
    check("finished" not in first and "finished" not in second, "no answer arrived whole")

    # A forced check meets the same trickle (or joins the scheduled check that does) and
    # reports update:none.
    since = probe.mark()
    asked_at = time.time()
    check(h.page_emit(probe, "app:check-update"), "the page asks for a check")
    none = h.wait_until(lambda: h.relayed(probe, since, "update:none"), DEADLINE + LATE)
    check(none, "the forced check ends with update:none")
    check(time.time() - asked_at <= DEADLINE + LATE, "it ends within its deadline, not minutes later")
    check(not h.relayed(probe, since, "update:ready"), "no update:ready")

    # The schedule goes on after it.
    heard_at = time.time()
    later = h.wait_until(lambda: [e for e in service.log(LATEST) if e["time"] > heard_at], 2 * (DEADLINE + INTERVAL) + LATE)
    check(later, "a scheduled check still runs after the forced one", service.log(LATEST))
    check(probe.report("1 + 1").get("value") == 2, "the page is answered throughout")
    check(probe.exit(0) == 0, "the shell ends with 0")


if __name__ == "__main__":
    sys.exit(h.main(test, "update-deadline"))
