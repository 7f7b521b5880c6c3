"""The settings file as the shipped program's first screen finds it: the page's boot copy
stores the built-in service address when the file holds none (missing, not an object, cut
off, an empty address), keeps every other member, and leaves a stored address alone.

Usage: boot_store_test.py --program build/<preset>/src/main/veltar --default-server URL
(under dbus-run-session; the harness starts its own Xvfb; one fresh profile per case)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

# (what the file holds before the start, its text, the members expected after boot with
# None standing for the built-in address, or "unchanged")
CASES = [
    ("a JSON array", "[1, 2]", {"server_addr": None}),
    ("cut-off text", '{"server_addr": "https://half', {"server_addr": None}),
    ("an empty address beside other members", '{"server_addr": "", "shortcut": 5, "hand": {"kept": [1, "x"]}}',
     {"server_addr": None, "shortcut": 5, "hand": {"kept": [1, "x"]}}),
    ("an address of its own", '{"server_addr": "https://mine.example/", "sound_volume": 40}', "unchanged"),
]


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def parsed(path):
    try:
        return json.loads(read(path) or "")
    except ValueError:
        return None


def run_case(args, check, n, what, before, expected):
    sandbox = h.Sandbox(f"boot-store-{n}")
    try:
        sandbox.write_settings(before)
        program = h.start_program(sandbox, args.program)
        window = h.wait_window(timeout=60, pid=program.pid)
        if not check(window is not None, f"{what}: the program starts", program.stderr()[-500:]):
            return
        default = args.default_server.rstrip("/")
        if expected == "unchanged":
            shown, text = h.wait_page_text("https://mine.example")
            check(shown and "https://mine.example/" not in text,
                  f"{what}: the page uses it, without the trailing slash", text)
            check(read(sandbox.settings_file) == before, f"{what}: the file is left as it was",
                  read(sandbox.settings_file))
        else:
            wanted = {k: (default if v is None else v) for k, v in expected.items()}
            got = h.wait_until(lambda: parsed(sandbox.settings_file) == wanted and parsed(sandbox.settings_file), 30)
            check(got, f"{what}: after boot the file holds {sorted(wanted)}", read(sandbox.settings_file))
            shown, text = h.wait_page_text(default)
            check(shown, f"{what}: the page shows the built-in address", text)
        program.terminate()
    finally:
        sandbox.close()


def test(args, sandbox, check):
    for n, (what, before, expected) in enumerate(CASES):
        run_case(args, check, n, what, before, expected)


if __name__ == "__main__":
    sys.exit(h.main(test, "boot-store"))
