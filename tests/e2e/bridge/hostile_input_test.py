"""Hostile input to the real program: JSON nested 100,000 levels deep from the page, and
settings files that do not parse. In each case the program stays up, ends with status 0 when
asked to quit, and a settings file that did not parse is kept beside the new one, byte for
byte, with one line on standard error.

Usage: hostile_input_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb; one fresh profile per case)
"""
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

DEPTH = 100000
LIMIT = 512

# A bridge call whose body the page writes as text: the same request the core script sends,
# without its JSON.stringify (which could not make a body this deep). Resolves with
# "status text".
RAW_CALL = """fetch('ipc://localhost/' + encodeURIComponent(%s), {method: 'POST', body: %s})
  .then((r) => r.text().then((t) => r.status + ' ' + t))"""


def deep_js(depth):
    return f"'['.repeat({depth}) + ']'.repeat({depth})"


# (what the page sends, the bridge call as page script, what it answers)
PAGE_INPUT = [
    ("an event payload nested 100,000 levels deep, as a value",
     RAW_CALL % ("'plugin:event|emit'", "'{\"event\":\"app:unread\",\"payload\":' + %s + '}'" % deep_js(DEPTH)),
     f"400 invalid arguments: nested deeper than {LIMIT} levels"),
    ("an event payload nested 100,000 levels deep, as JSON text",
     "window.__VESSEL__.core.invoke('plugin:event|emit', {event: 'app:unread', payload: %s})"
     ".then(() => 'delivered', (e) => 'refused ' + e)" % deep_js(DEPTH),
     "refused invalid event payload: not JSON text"),
    ("a settings value nested 100,000 levels deep",
     "window.__VESSEL__.core.invoke('plugin:store|load', {path: 'settings.json'}).then((rid) => %s)"
     % (RAW_CALL % ("'plugin:store|set'", "'{\"rid\":' + rid + ',\"key\":\"deep\",\"value\":' + %s + '}'"
                    % deep_js(DEPTH))),
     f"400 invalid arguments: nested deeper than {LIMIT} levels"),
]

MINE = "https://mine.example"

# (what the settings file holds before the start, its bytes, whether the user's address
# survives in the new file)
FILES = [
    ("a value nested 100,000 levels deep",
     ('{"server_addr": "%s", "deep": %s}' % (MINE, "[" * DEPTH + "]" * DEPTH)).encode(), False),
    ("cut-off text", ('{"server_addr": "%s", "sound_vol' % MINE).encode(), False),
    ("one invalid UTF-8 byte in another value",
     b'{"server_addr": "' + MINE.encode() + b'", "note": "caf\xe9"}', True),
]

KEPT = re.compile(r"settings\.json\.broken-\d{8}T\d{6}Z$")


def kept_copies(sandbox):
    return sorted(n for n in os.listdir(sandbox.data_dir) if KEPT.match(n))


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def parsed(path):
    try:
        return json.loads(read_bytes(path) or b"")
    except ValueError:
        return None


def still_up(probe):
    """The program answers the page and hears its events."""
    since = probe.mark()
    answer = probe.eval("window.__VESSEL__.event.emit('app:unread', 3)")
    heard = probe.wait_event("app:unread", 10, after=since)
    return probe.running() and answer == "ok" and heard is not None and heard["payload"] == "3"


def page_input(args, check):
    sandbox = h.Sandbox("hostile-page")
    try:
        probe = h.Probe(sandbox, args.program).connect()
        if not check(h.page_ready(probe), "the web client boots in the probe's window"):
            return
        for what, call, expected in PAGE_INPUT:
            since = probe.mark()
            result = probe.report(call, 60)
            check(result.get("value") == expected, f"{what}: refused with \"{expected}\"", result)
            check(still_up(probe), f"{what}: the program stays up and hears the next event", probe.stderr()[-500:])
            check(all(e["payload"] == "3" for e in probe.since(since, "app:unread")),
                  f"{what}: no listener got it", [e["payload"][:40] for e in probe.since(since, "app:unread")])
        check(probe.exit(0) == 0, "after all of them the program quits with status 0", probe.stderr()[-500:])
        check(isinstance(parsed(sandbox.settings_file), dict) and "deep" not in parsed(sandbox.settings_file),
              "the settings file saved at exit holds no deep value", (read_bytes(sandbox.settings_file) or b"")[:200])
    finally:
        sandbox.close()


def settings_file(args, check, n, what, before, address_kept):
    sandbox = h.Sandbox(f"hostile-file-{n}")
    try:
        sandbox.write_settings(before)
        probe = h.Probe(sandbox, args.program).connect()
        if not check(h.page_ready(probe), f"{what}: the program starts and the web client boots"):
            return
        check(still_up(probe), f"{what}: the program stays up")
        code = probe.exit(0)
        check(code == 0, f"{what}: the program quits with status 0", (code, probe.stderr()[-500:]))
        # Saved by the page's boot copy (when it stored the built-in address) and at exit.
        wanted = MINE if address_kept else args.default_server.rstrip("/")
        check((parsed(sandbox.settings_file) or {}).get("server_addr") == wanted,
              f"{what}: the new file holds the address {'the user set' if address_kept else 'built in'}",
              (read_bytes(sandbox.settings_file) or b"")[:200])
        kept = kept_copies(sandbox)
        check(len(kept) == 1, f"{what}: one copy is kept beside the store", os.listdir(sandbox.data_dir))
        if kept:
            check(read_bytes(os.path.join(sandbox.data_dir, kept[0])) == before,
                  f"{what}: the kept copy holds the user's bytes exactly")
            lines = [line for line in probe.stderr().splitlines() if "kept as" in line]
            check(len(lines) == 1 and sandbox.settings_file in lines[0] and kept[0] in lines[0],
                  f"{what}: one line on standard error names both files", lines)

        # The next start reads what the last one saved, and keeps nothing more aside.
        again = h.Probe(sandbox, args.program, name="again").connect()
        check(h.page_ready(again), f"{what}: the next start boots")
        check(again.exit(0) == 0 and kept_copies(sandbox) == kept,
              f"{what}: the next start quits with status 0 and keeps nothing aside", kept_copies(sandbox))
    finally:
        sandbox.close()


def test(args, sandbox, check):
    page_input(args, check)
    for n, (what, before, address_kept) in enumerate(FILES):
        settings_file(args, check, n, what, before, address_kept)


if __name__ == "__main__":
    sys.exit(h.main(test, "hostile-input"))
