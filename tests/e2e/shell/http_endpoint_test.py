"""A build of the program whose updater endpoint is an http address does not start: the
updater refuses its settings, start-up ends with the fatal start-up error and exit code 101,
and no window ever opens.

Usage: http_endpoint_test.py --program build/<preset>/tests/e2e/shell/veltar-http-endpoint
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

MESSAGE = "The configured updater endpoint must use a secure protocol like `https`."


def test(args, sandbox, check):
    program = h.start_program(sandbox, args.program, "http-endpoint")
    windows = []

    def ended():
        windows.extend(h.find_windows(pid=program.pid))
        return not program.running()
    h.wait_until(ended, 30, 0.05)
    code = program.wait(1)
    stderr = program.stderr()
    check(code == 101, "the program ends with exit code 101", (code, stderr[-500:]))
    check(MESSAGE in stderr, "standard error carries the updater's message", stderr[-500:])
    check("'plugins.updater'" in stderr, "the message names the updater's plugins entry", stderr[-500:])
    check("vessel 启动失败" in stderr, "it is the fatal start-up error", stderr[-500:])
    check(not windows, "no window was ever shown", windows)
    check(not os.path.exists(sandbox.settings_file), "nothing was written to the settings file")


if __name__ == "__main__":
    sys.exit(h.main(test, "http-endpoint"))
