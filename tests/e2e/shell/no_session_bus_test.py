"""Without a reachable session bus the tray cannot exist, and the program does not go on
without its tray: start-up ends with the setup failure, which says why, and exit code 101.

Usage: no_session_bus_test.py --program build/<preset>/src/main/veltar
(the harness starts its own Xvfb; the bus address points at a socket nobody listens on)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402


def test(args, sandbox, check):
    nobody = sandbox.path("no-bus-here")
    program = h.start_program(sandbox, args.program, "no-bus",
                              extra_env={"DBUS_SESSION_BUS_ADDRESS": f"unix:path={nobody}"})
    code = program.wait(60)
    stderr = program.stderr()
    check(code == 101, "the program ends with exit code 101", (code, stderr[-500:]))
    check("Failed to setup app" in stderr, "it is the setup failure", stderr[-500:])
    check("session bus" in stderr, "the message says the session bus could not be reached", stderr[-500:])


if __name__ == "__main__":
    sys.exit(h.main(test, "no-session-bus"))
