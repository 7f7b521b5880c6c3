"""Page-to-shell events arrive at the shell's listeners as the JSON text of what the page
sent: a string with its quotes, a number as its digits, nothing as null.

Usage: payloads_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

# (event, the emit's argument list as page script, the payload text the shell receives)
CASES = [
    ("app:lang", "'en'", '"en"'),
    ("app:lang", "'zh-TW'", '"zh-TW"'),
    ("app:unread", "7", "7"),
    ("app:unread", "0", "0"),
    ("app:availability", "2", "2"),
    ("app:shortcut", "'Alt+F5'", '"Alt+F5"'),
    ("app:restart-update", "", "null"),
    ("app:check-update", "", "null"),
    ("probe:result", "{a: [1, 'x'], b: null}", '{"a":[1,"x"],"b":null}'),
]


def test(args, sandbox, check):
    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    for event, argument, expected in CASES:
        since = probe.mark()
        call = f"window.__VESSEL__.event.emit('{event}'{', ' + argument if argument else ''})"
        answer = probe.eval(call)
        heard = probe.wait_event(event, 10, after=since)
        check(answer == "ok" and heard is not None and heard["payload"] == expected,
              f"{call} reaches the shell as {expected}", heard)
    # The same text whether or not the page waits for the emit's promise.
    since = probe.mark()
    result = probe.report("window.__VESSEL__.event.emit('app:unread', 12).then(() => 'delivered')")
    heard = probe.wait_event("app:unread", 10, after=since)
    check(result.get("value") == "delivered" and heard and heard["payload"] == "12",
          "an awaited emit resolves once the shell has it", (result, heard))
    check(probe.exit(0) == 0, "the probe ends with the code it was asked for")


if __name__ == "__main__":
    sys.exit(h.main(test, "payloads"))
