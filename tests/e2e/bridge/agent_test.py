"""The agent workspace's reports, sent by the web client's own code against the stand-in
service: after a sign-in the agent layout tells the shell its language, unread count and
availability, with the payload texts the shell's handlers read; a tray pick sent from the shell
goes to the service and comes back as the new availability.

Usage: agent_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

PICK_LANGUAGE = """(() => { const s = document.querySelector('select.vt-lang'); s.value = %s;
  s.dispatchEvent(new Event('change', {bubbles: true})); return true; })()"""


def test(args, sandbox, check):
    service = sandbox.own(h.StandInService(sandbox))
    service.control("state", {"unread": 3, "availability": 1})
    probe = h.probe_signing_in(sandbox, args.program, service, check)
    if not probe:
        return
    check(h.wait_until(lambda: "workspace" in (probe.value("location.hash") or ""), 20),
          "signing in opens the agent workspace", probe.value("location.hash"))

    # (event, the payload text the shell receives, what it stands for)
    for event, expected, what in [("app:lang", '"zh-CN"', "the UI language as a JSON string"),
                                  ("app:unread", "3", "the service's unread count as digits"),
                                  ("app:availability", "1", "the agent's availability code")]:
        heard = probe.wait_event(event, 20)
        check(heard and heard["payload"] == expected, f"the agent layout sends {event}: {what}", heard)

    since = probe.mark()
    probe.value(PICK_LANGUAGE % json.dumps("en"))
    heard = probe.wait_event("app:lang", 10, after=since)
    check(heard and heard["payload"] == '"en"', "a language change is reported again", heard)

    since = probe.mark()
    check(probe.emit("main", "tray:set-availability", "2") == "ok", "the shell sends a tray pick to main")
    heard = probe.wait_event("app:availability", 15, after=since)
    check(heard and heard["payload"] == "2", "the page stores the pick and reports it back", heard)
    check(service.control("state")["availability"] == 2, "the service holds the picked availability",
          service.control("state"))
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "agent"))
