"""Shared helpers of the end-to-end tests of veltar and veltar-probe.

Each test runs under `dbus-run-session` (see the CMakeLists.txt files) and starts an Xvfb of
its own, so the session bus and the display are its own. What this module adds: temporary user
folders, programs started and ended with bounded waits, windows seen through xdotool, xwininfo and xprop,
close requests sent as a window manager sends them, screenshots, the probe's control channel and
event log, and a few stand-ins of the desktop (a default browser, a notification daemon, a
window manager, a loopback web site).

No wait here is unbounded: every loop has a deadline and every child process a time-out.
"""
import functools
import http.server
import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from Xlib import X, display
from Xlib.protocol import event as xevent

IDENTIFIER = "com.velt.velta"
TITLE = "veltar"


# ---------------------------------------------------------------------------- checks

class Checks:
    """Named checks; a test prints each and ends with the count line."""

    def __init__(self):
        self.passed = 0
        self.failed = []
        self.on_failure = []  # callbacks that save evidence (screenshots, logs)

    def __call__(self, condition, what, detail=""):
        condition = bool(condition)
        print(("ok   " if condition else "FAIL ") + what + ("" if condition else f"  ({detail!r})"), flush=True)
        if condition:
            self.passed += 1
        else:
            self.failed.append(what)
            for save in self.on_failure:
                try:
                    save(what)
                except Exception as error:  # evidence is best effort
                    print(f"     (could not save evidence: {error})")
        return condition

    def summary(self):
        print(f"{self.passed} passed, {len(self.failed)} failed", flush=True)
        return 1 if self.failed else 0


def wait_until(predicate, timeout, interval=0.1, what=None):
    """The first truthy value of predicate() within timeout seconds, else None, and a line
    saying what did not appear (`what`, or where the predicate was written). The one way the
    tests wait: on the condition itself, never for a fixed time."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            if what is None:
                code = getattr(predicate, "__code__", None)
                what = (f"the condition at {os.path.basename(code.co_filename)}:{code.co_firstlineno}" if code
                        else repr(predicate))
            print(f"     (not within {timeout:g} s: {what})", flush=True)
            return None
        time.sleep(interval)


def wait_file(path, timeout=10):
    """The text of `path` once it exists with more than white space in it, else None."""
    def written():
        try:
            with open(path, errors="replace") as f:
                text = f.read()
            return text if text.strip() else None
        except FileNotFoundError:
            return None
    return wait_until(written, timeout, what=f"{path} written")


def run(argv, timeout=20, env=None, check_rc=False):
    """A short helper command; its output as text (empty when it timed out)."""
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env)
    except subprocess.TimeoutExpired:
        return ""
    if check_rc and done.returncode != 0:
        raise RuntimeError(f"{argv[0]} failed: {done.stderr.strip()}")
    return done.stdout


# ---------------------------------------------------------------------------- display

class VirtualDisplay:
    """An Xvfb of the test's own. Xvfb picks the display number itself (-displayfd), so tests
    started at the same moment never share a server, as `xvfb-run -a` can make them do."""

    def __init__(self, geometry="1920x1080x24", timeout=30):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", geometry,
                                      "-nolisten", "tcp", "-noreset"],
                                     pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        while not number.endswith(b"\n") and time.monotonic() < deadline and self.proc.poll() is None:
            # Xvfb writes the number once it listens; an Xvfb that died closes the pipe.
            if select.select([read_end], [], [], max(0, deadline - time.monotonic()))[0]:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.endswith(b"\n"):
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


# ---------------------------------------------------------------------------- sandbox

class Sandbox:
    """Temporary HOME and XDG folders for one test; removed at the end unless KEEP_E2E is set."""

    def __init__(self, name):
        self.root = tempfile.mkdtemp(prefix=f"veltar-{name}-")
        self.env = dict(os.environ)
        for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"), ("TMPDIR", "tmp")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[var] = path
        # The accessibility bus is not needed and slows every start; no Wayland, GTK on X11.
        self.env["NO_AT_BRIDGE"] = "1"
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env["GDK_BACKEND"] = "x11"
        # The page picks its language from the locale when none is stored: under "C" it is the
        # base language, simplified Chinese, whatever the machine's locale.
        for var in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(var, None)
        self.env["LANG"] = "C.UTF-8"
        self.children = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    @property
    def data_dir(self):
        return os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)

    @property
    def settings_file(self):
        return os.path.join(self.data_dir, "settings.json")

    def write_settings(self, data):
        """Puts a settings file where the program looks, as a former run left it: text or bytes
        exactly as given, or a dict written as JSON."""
        if isinstance(data, dict):
            data = json.dumps(data)
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.settings_file, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)

    @property
    def autostart_dir(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "autostart")

    def own(self, child):
        """Ends `child` (anything with stop()) when the sandbox closes."""
        self.children.append(child)
        return child

    def close(self, keep=False):
        for child in reversed(self.children):
            try:
                child.stop()
            except Exception as error:
                print(f"     (stopping {child!r}: {error})")
        if keep or os.environ.get("KEEP_E2E"):
            print(f"     (kept {self.root})")
        else:
            shutil.rmtree(self.root, ignore_errors=True)


# ---------------------------------------------------------------------------- programs

class Program:
    """A child process with its standard output and error in files under the sandbox."""

    def __init__(self, sandbox, argv, name, env=None, extra_env=None, cwd=None):
        self.name = name
        self.out_path = sandbox.path(f"{name}.out")
        self.err_path = sandbox.path(f"{name}.err")
        env = dict(env or sandbox.env)
        env.update(extra_env or {})
        with open(self.out_path, "ab") as out, open(self.err_path, "ab") as err:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env,
                                         cwd=cwd, start_new_session=True)
        self.pid = self.proc.pid
        self.started = time.monotonic()
        sandbox.own(self)

    def __repr__(self):
        return f"<{self.name} pid {self.pid}>"

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit code, or None when the process is still running after timeout seconds."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stderr(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def stdout(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def terminate(self, timeout=10):
        """SIGTERM, then SIGKILL; the exit code."""
        if self.running():
            self.proc.send_signal(signal.SIGTERM)
            if self.wait(timeout) is None:
                self.proc.kill()
        return self.wait(timeout)

    def pause(self):
        """SIGSTOP: the process hangs as a copy that no longer runs would (its helpers go on)."""
        self.proc.send_signal(signal.SIGSTOP)

    def resume(self):
        self.proc.send_signal(signal.SIGCONT)

    def stop(self):
        if self.running():
            self.resume()
            self.terminate(5)
        # Its helpers (WebKit's web and network processes) share its process group.
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def start_program(sandbox, program, name="veltar", extra_env=None, args=()):
    return Program(sandbox, [program, *args], name, extra_env=extra_env)


def single_instance_paths(sandbox):
    """The lock file and the socket through which a second start reaches the running copy."""
    base = os.path.join(sandbox.env["XDG_RUNTIME_DIR"], IDENTIFIER)
    return base + ".lock", base + ".sock"


class TricklingPeer:
    """A local client of the running copy's socket that sends the start of a hand-over one byte
    every `interval` seconds and never finishes it (for at most `limit` seconds)."""

    def __init__(self, path, interval=2.0, limit=120):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.dropped = threading.Event()  # the running copy ended the connection
        self._done = threading.Event()
        message = b"VSI1" + (1 << 19).to_bytes(4, sys.byteorder) + b"/" * 64
        self._thread = threading.Thread(target=self._trickle, args=(message, interval, limit), daemon=True)
        self._thread.start()

    def _trickle(self, message, interval, limit):
        deadline = time.monotonic() + limit
        for byte in message:
            if self._done.is_set() or time.monotonic() >= deadline:
                return
            try:
                self.sock.send(bytes([byte]))
            except OSError:
                self.dropped.set()
                return
            if self._done.wait(interval):
                return

    def stop(self):
        self._done.set()
        self._thread.join(10)
        self.sock.close()


def start_with_window(sandbox, program, check, name="veltar", what="the window appears"):
    """Starts the program and waits for its window: (process, window id), or (process, None)
    after a failed check."""
    child = start_program(sandbox, program, name)
    window = wait_window(timeout=60, pid=child.pid)
    check(window is not None, what, child.stderr()[-500:])
    return child, window


# ---------------------------------------------------------------------------- windows

def find_windows(title=TITLE, visible=True, pid=None):
    """X window ids whose title matches exactly."""
    argv = ["xdotool", "search"]
    if visible:
        argv.append("--onlyvisible")
    if pid is not None:
        argv += ["--pid", str(pid)]
    argv += ["--name", f"^{re.escape(title)}$"]
    return [int(w) for w in run(argv, timeout=10).split()]


def wait_window(title=TITLE, timeout=60, visible=True, pid=None):
    found = wait_until(lambda: find_windows(title, visible, pid), timeout, 0.2)
    return found[0] if found else None


def window_info(window):
    """xwininfo's geometry and map state of one window."""
    text = run(["xwininfo", "-id", str(window)], timeout=10)
    info = {}
    for key, name in (("Absolute upper-left X", "x"), ("Absolute upper-left Y", "y"), ("Width", "width"),
                      ("Height", "height"), ("Map State", "map_state")):
        m = re.search(re.escape(key) + r":\s+(\S+)", text)
        info[name] = (m.group(1) if name == "map_state" else int(m.group(1))) if m else None
    return info


def map_state(window):
    return window_info(window)["map_state"]


def wait_map_state(window, wanted, timeout=10):
    return wait_until(lambda: map_state(window) == wanted, timeout) is not None


def normal_hints(window):
    """The minimum and maximum sizes of WM_NORMAL_HINTS, as (w, h) tuples or None."""
    text = run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"], timeout=10)
    sizes = {}
    for kind in ("minimum", "maximum"):
        m = re.search(kind + r" size: (\d+) by (\d+)", text)
        sizes[kind] = (int(m.group(1)), int(m.group(2))) if m else None
    return sizes


def window_property(window, name):
    return run(["xprop", "-id", str(window), name], timeout=10).strip()


def window_title(window):
    m = re.search(r'= "(.*)"$', window_property(window, "_NET_WM_NAME"))
    return m.group(1) if m else None


def net_wm_state(window):
    """The atoms of _NET_WM_STATE that the window manager set (empty without one)."""
    text = window_property(window, "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_\w+", text))


def request_close(window):
    """What a window manager's close button sends: WM_DELETE_WINDOW in a WM_PROTOCOLS message."""
    d = display.Display()
    try:
        w = d.create_resource_object("window", window)
        protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
        w.send_event(xevent.ClientMessage(window=w, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0])), event_mask=0)
        # A round trip, not a flush: a request still unread when the connection closes may be
        # dropped by the server.
        d.sync()
    finally:
        d.close()


def minimize(window):
    run(["xdotool", "windowminimize", str(window)], timeout=10)


def close_to_hidden(window):
    """A close request as the window manager's button sends it; True once the window is unmapped."""
    request_close(window)
    return wait_map_state(window, "IsUnMapped")


def minimise(window):
    """Minimised through the window manager; True once it says so."""
    minimize(window)
    return wait_until(lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(window), 10) is not None


def in_front(window):
    """Shown, not minimised and the active window."""
    return (map_state(window) == "IsViewable" and active_window() == window
            and "_NET_WM_STATE_HIDDEN" not in net_wm_state(window))


def start_managed(sandbox, program, check, name="veltar"):
    """openbox on the display, then the program: (process, window id); the window is None after
    a failed check."""
    wm = sandbox.own(WindowManager(sandbox))
    if not check(wm.ready, "openbox manages the display"):
        return None, None
    return start_with_window(sandbox, program, check, name)


def active_window():
    out = run(["xdotool", "getactivewindow"], timeout=10).split()
    return int(out[0]) if out else None


def focused_window():
    """The top-level window that has the keyboard focus (with or without a window manager)."""
    out = run(["xdotool", "getwindowfocus"], timeout=10).split()
    return int(out[0]) if out else None


def focus(window, timeout=10):
    """Gives `window` the keyboard focus, as a window manager gives it to a dialog that opens;
    True once the server says it has it."""
    run(["xdotool", "windowfocus", "--sync", str(window)], timeout=timeout)
    return wait_until(lambda: focused_window() == window, timeout, what=f"the keyboard focus on window {window}") \
        is not None


def screenshot(path, window=None, rect=None):
    """The whole screen (or one window, or a rectangle (x, y, width, height) of either) as a
    PNG; False when it could not be taken."""
    import struct
    import zlib
    try:
        image = WindowImage.screen(rect) if window is None else WindowImage(window, rect)
    except Exception:
        return False
    width, height = image.width, image.height
    raw = b"".join(b"\0" + row for row in image.rgb_rows())

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    return True


def artefact(name):
    """A path for a file a test leaves for people to look at: in $E2E_ARTEFACTS (CTest sets it
    to a folder of the build), else in the current folder."""
    folder = os.environ.get("E2E_ARTEFACTS") or os.getcwd()
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def save_screenshots(checks, folder):
    """On every failed check, a screenshot into `folder` (kept for the developer)."""
    os.makedirs(folder, exist_ok=True)

    def save(what):
        name = re.sub(r"[^A-Za-z0-9]+", "-", what).strip("-")[:60] or "failure"
        path = os.path.join(folder, name + ".png")
        if screenshot(path):
            print(f"     screenshot: {path}")

    checks.on_failure.append(save)


def clipboard_text(timeout=10):
    return run(["xclip", "-o", "-selection", "clipboard"], timeout=timeout)


def page_text():
    """The focused page's visible text, as a user copies it: select all, copy, paste elsewhere."""
    key("ctrl+a", "ctrl+c")
    return clipboard_text()


def wait_page_text(wanted, timeout=30):
    """(True, text) once the page shows `wanted`, else (False, the last text)."""
    last = [""]

    def shows():
        last[0] = page_text()
        return wanted in last[0]
    return wait_until(shows, timeout, 0.5) is not None, last[0]


def key(*keys, window=None):
    argv = ["xdotool", "key", "--delay", "80"]
    if window is not None:
        argv += ["--window", str(window)]
    run(argv + list(keys), timeout=20)


def type_text(text):
    run(["xdotool", "type", "--delay", "30", text], timeout=60)


def click_at(window, x, y):
    """A left click at (x, y) inside the window."""
    run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], timeout=10)


# ---------------------------------------------------------------------------- desktop stand-ins

class WindowManager:
    """openbox on the test's display: iconify, _NET_WM_STATE and activation need a window manager."""

    def __init__(self, sandbox):
        config = sandbox.path("openbox-rc.xml")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                    "<focus><focusNew>yes</focusNew></focus>"
                    "<placement><policy>Smart</policy></placement></openbox_config>")
        self.program = Program(sandbox, ["openbox", "--config-file", config, "--sm-disable"], "openbox")
        self.ready = wait_until(self._running, 15) is not None

    @staticmethod
    def _running():
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], 5)

    def stop(self):
        self.program.stop()


class SchemeHandlers:
    """Default applications for URI schemes in the sandbox: each one writes the address it got
    to a file, so a test sees what GIO's default handler was given (and that nothing else ran)."""

    def __init__(self, sandbox, schemes=("https", "http", "mailto", "tel")):
        self.sandbox = sandbox
        apps = os.path.join(sandbox.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        self.files = {}
        defaults = []
        for scheme in schemes:
            out = sandbox.path(f"opened-{scheme}.txt")
            script = sandbox.path(f"open-{scheme}.sh")
            with open(script, "w") as f:
                f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{out}'\n")
            os.chmod(script, 0o755)
            desktop = f"test-open-{scheme}.desktop"
            with open(os.path.join(apps, desktop), "w") as f:
                f.write(f"[Desktop Entry]\nType=Application\nName=test {scheme} handler\nExec={script} %u\n"
                        f"MimeType=x-scheme-handler/{scheme};\nNoDisplay=true\n")
            defaults.append(f"x-scheme-handler/{scheme}={desktop}")
            self.files[scheme] = out
        with open(os.path.join(sandbox.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "\n".join(defaults) + "\n")

    def opened(self, scheme):
        """The addresses handed to the scheme's handler so far."""
        try:
            with open(self.files[scheme]) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


class NotificationDaemon:
    """python3-dbusmock's notification daemon on the private session bus, logging its calls.
    `notices()` reads what each Notify carried; `click()` answers as a daemon does when the
    user clicks a notice."""

    NAME = INTERFACE = "org.freedesktop.Notifications"
    PATH, MOCK = "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock"
    FIELDS = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout")

    def __init__(self, sandbox):
        self.log = sandbox.path("notifications.log")
        self.program = Program(sandbox, ["/usr/bin/python3", "-m", "dbusmock", "-l", self.log, "--template",
                                         "notification_daemon"], "notification-daemon")
        self.ready = wait_bus_name(self.NAME, 15)

    def calls(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def notices(self):
        """Every Notify so far, oldest first: a dict of its arguments by name, "actions" as
        {key: label}, and "id", the id the daemon answered (the template numbers each new
        notice from 1 and answers a replacement with the id it replaces)."""
        calls = bus_call(session_bus(), self.NAME, self.PATH, self.MOCK, "GetCalls", reply="(a(tsav))").unpack()[0]
        out, next_id = [], 1
        for _, method, args in calls:
            if method != "Notify":
                continue
            notice = dict(zip(self.FIELDS, args))
            notice["actions"] = dict(zip(notice["actions"][0::2], notice["actions"][1::2]))
            notice["id"] = notice["replaces_id"] or next_id
            next_id += 0 if notice["replaces_id"] else 1
            out.append(notice)
        return out

    def wait_notices(self, count, timeout=20):
        """The notices once there are at least `count`, else None."""
        def enough():
            notices = self.notices()
            return notices if len(notices) >= count else None
        return wait_until(enough, timeout, what=f"{count} notices at the notification daemon")

    def click(self, notice_id, action="default"):
        """The user clicks the notice (its body for "default"): the daemon reports the action,
        then that the user closed the notice (reason 2)."""
        from gi.repository import GLib
        bus = session_bus()
        for member, signature, values in (("ActionInvoked", "us", [GLib.Variant("u", notice_id), GLib.Variant("s", action)]),
                                          ("NotificationClosed", "uu", [GLib.Variant("u", notice_id), GLib.Variant("u", 2)])):
            bus_call(bus, self.NAME, self.PATH, self.MOCK, "EmitSignal",
                     GLib.Variant("(sssav)", (self.INTERFACE, member, signature, values)))

    def stop(self):
        self.program.stop()


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        # /redirect?to=<address>: a 302 to that address.
        if self.path.startswith("/redirect?to="):
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(self.path[len("/redirect?to="):]))
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.reports.append((self.path, self.rfile.read(length).decode("utf-8", "replace")))
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()


class LoopbackSite:
    """A plain http site on 127.0.0.1 serving `pages` (name -> text); POSTs are kept in `reports`;
    /redirect?to=<address> redirects there."""

    def __init__(self, sandbox, pages):
        folder = sandbox.path("site")
        os.makedirs(folder, exist_ok=True)
        for name, text in pages.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                      functools.partial(_QuietHandler, directory=folder))
        self.server.reports = []
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    @property
    def reports(self):
        return self.server.reports

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service", "service.py")


class StandInService:
    """tests/service/service.py on loopback, with its control API under /__control/. Plain
    http by default (the page trusts no test CA); with https=True it makes a CA at start
    (`ca`), which the updater trusts through CURL_CA_BUNDLE (`client_env`)."""

    def __init__(self, sandbox, https=False, name="service"):
        argv = ["/usr/bin/python3", SERVICE, "--port", "0"] + ([] if https else ["--http"])
        self.program = Program(sandbox, argv, name)
        line = wait_until(lambda: self.program.stdout().strip().splitlines()[:1], 30)
        if not line:
            raise RuntimeError("the stand-in service did not start: " + self.program.stderr()[-1000:])
        started = json.loads(line[0])
        self.url, self.ca = started["url"], started["ca"]
        self.client_env = {"CURL_CA_BUNDLE": self.ca} if self.ca else {}

    def control(self, name, body=None, method=None, data=None):
        """A call of the control API (a JSON body, or raw bytes in data); its JSON answer."""
        import ssl
        import urllib.request
        if data is None and body is not None:
            data = json.dumps(body).encode()
        request = urllib.request.Request(f"{self.url}/__control/{name}", data=data,
                                         method=method or ("GET" if data is None else "POST"),
                                         headers={"Content-Type": "application/json"})
        context = ssl.create_default_context(cafile=self.ca) if self.ca else None
        with urllib.request.urlopen(request, timeout=30, context=context) as answer:
            return json.loads(answer.read() or b"null")

    def log(self, path=None):
        """The requests the service got (of one path), oldest first."""
        return self.control("log" + (f"?path={path}" if path else ""))["items"]

    def set_release(self, release):
        """{"answer": {...}} ("{base}" stands for the service's address), {"status": 204}, ..."""
        return self.control("release", release, method="PUT")

    def put_installer(self, name, data):
        """Serves `data` (bytes) under /releases/<name>; the address it is served at."""
        return self.control(f"installers/{name}", method="PUT", data=data)["url"]

    def fault(self, path, **fault):
        """status=, delay=, cut_after=, rate= (bytes a second) for one path; none removes it."""
        return self.control("fault", dict(fault, path=path))

    def stop(self):
        self.program.stop()


# ---------------------------------------------------------------------------- the page's texts

LOCALES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "web", "src", "i18n", "locales")


def catalogue(lang="zh-CN"):
    """A message catalogue of the web client: the page's texts as the page has them (zh-CN
    is the base language, the one a fresh profile under the C locale shows)."""
    with open(os.path.join(LOCALES, f"{lang}.js"), encoding="utf-8") as f:
        return dict(re.findall(r"'([\w.]+)':\s*'((?:[^'\\]|\\.)*)'", f.read()))


# ---------------------------------------------------------------------------- self-update

class UpdateKey:
    """A minisign key pair without a password: the tests' update key that the build made
    (tests/e2e/CMakeLists.txt; the programs trust it), or a new one made with the real tool."""

    def __init__(self, folder):
        self.public = os.path.join(folder, "key.pub")
        self.secret = os.path.join(folder, "key.sec")
        for path in (self.public, self.secret):
            if not os.path.exists(path):
                raise RuntimeError(f"no update key at {path}")

    @classmethod
    def make(cls, folder):
        os.makedirs(folder, exist_ok=True)
        run(["minisign", "-G", "-W", "-f", "-p", os.path.join(folder, "key.pub"),
             "-s", os.path.join(folder, "key.sec")], timeout=30, check_rc=True)
        return cls(folder)

    def sign(self, data):
        """Base64 of the .minisig file that `minisign -S` writes for `data`, as an update
        answer's `signature` carries it."""
        import base64
        with tempfile.TemporaryDirectory(prefix="veltar-sign-") as folder:
            path, sig = os.path.join(folder, "package"), os.path.join(folder, "package.minisig")
            with open(path, "wb") as f:
                f.write(data)
            run(["minisign", "-S", "-s", self.secret, "-m", path, "-x", sig], timeout=60, check_rc=True)
            with open(sig, "rb") as f:
                return base64.b64encode(f.read()).decode()


def recording_installer(record, padding=0):
    """A `#!` installer that writes its own path and then each argument to `record`, each
    followed by a NUL byte. `padding` bytes of random data after the script make it as large as
    a real installer; the shell stops reading before them."""
    script = ("#!/bin/sh\n"
              f"{{ printf '%s\\0' \"$0\" \"$@\"; }} > '{record}.part' && mv '{record}.part' '{record}'\n"
              "exit 0\n").encode()
    return script + os.urandom(padding)


def read_record(record):
    """What a recording installer wrote: [its path, argument, ...], or None before it ran."""
    try:
        with open(record, "rb") as f:
            return f.read().decode("utf-8", "replace").split("\0")[:-1]
    except FileNotFoundError:
        return None


def release_answer(version, url, signature, **more):
    """An update answer with the Linux installer entry."""
    return dict({"version": version, "notes": f"notes of {version}",
                 "pub_date": "2026-01-02T03:04:05Z",
                 "platforms": {"linux-x86_64-run": {"url": url, "signature": signature}}}, **more)


def update_probe(sandbox, program, service, check, env=None):
    """veltar-probe with its service address set to the stand-in service (whose CA it
    trusts), its page booted and relaying update:ready and update:none; None when the page
    did not boot. `env`: more of the probe's environment (VELTAR_PROBE_UPDATE_SCHEDULE, ...)."""
    sandbox.write_settings({"server_addr": service.url})
    probe = Probe(sandbox, program, extra_env=dict(service.client_env, **(env or {}))).connect()
    if not check(page_ready(probe), "the web client boots in the probe's window"):
        return None
    check(relay_shell_events(probe, ["update:ready", "update:none"]), "the page relays the update events")
    return probe


def page_emit(probe, event):
    """The page emits `event` without a payload, as the web client does."""
    return probe.value(f"window.__VESSEL__.event.emit('{event}').then(() => true)") is True


def relayed(probe, since, name):
    """The shell events `name` that the page relayed (relay_shell_events) from `since` on, each
    as {"name": ..., "payload": ...}."""
    return [json.loads(e["payload"]) for e in probe.since(since, "probe:heard")
            if json.loads(e["payload"])["name"] == name]


def peak_memory(pid):
    """The process's resident-set high-water mark (VmHWM), in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(f"no VmHWM in /proc/{pid}/status")


def update_folders(sandbox):
    """The folders the updater made for installers under the sandbox's TMPDIR."""
    tmp = sandbox.env["TMPDIR"]
    return sorted(os.path.join(tmp, n) for n in os.listdir(tmp) if n.startswith("vessel-update-"))


# ---------------------------------------------------------------------------- images

def decode_png(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA, non-interlaced PNG: a decoder of the test's
    own, so the pixels the program shows are compared with the file, not with another decoder's
    reading of it."""
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos + 8 <= len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    if tuple(header[8:13]) != (8, 6, 0, 0, 0):
        raise ValueError(f"{path}: only 8-bit RGBA without interlace is read here")
    raw, stride, bpp = zlib.decompress(idat), width * 4, 4
    out, prev = bytearray(), bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise ValueError(f"{path}: filter {kind}")
        out += line
        prev = line
    return width, height, bytes(out)


def argb_network_order(rgba):
    """RGBA pixels as a StatusNotifierItem carries them: A, R, G, B per pixel."""
    out = bytearray(len(rgba))
    out[0::4], out[1::4], out[2::4], out[3::4] = rgba[3::4], rgba[0::4], rgba[1::4], rgba[2::4]
    return bytes(out)


TRAY_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "icons", "tray")


def unread_image(count):
    """The decoded tray image that stands for an unread count: 0 to 9, and 10 for any more."""
    return decode_png(os.path.join(TRAY_IMAGES, f"unread-{min(count, 10)}.png"))


# ---------------------------------------------------------------------------- the session bus

def session_bus():
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def bus_call(bus, name, path, interface, method, params=None, reply=None, timeout_ms=10000):
    """One method call; its reply as a GLib.Variant (None for no reply arguments)."""
    from gi.repository import Gio, GLib
    return bus.call_sync(name, path, interface, method, params, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, timeout_ms, None)


def bus_names(bus):
    return bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                    reply="(as)").unpack()[0]


def has_owner(bus, name):
    from gi.repository import GLib
    return bus_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    GLib.Variant("(s)", (name,)), "(b)").unpack()[0]


def wait_bus_name(name, timeout=20, bus=None):
    """True once `name` has an owner on the session bus: a stand-in service or the program is
    ready to be called."""
    bus = bus or session_bus()
    return wait_until(lambda: has_owner(bus, name), timeout, what=f"the bus name {name}") is not None


class TrayItem:
    """A program's StatusNotifierItem seen from outside, as a tray host sees it: its properties,
    its com.canonical.dbusmenu layout, and clicks sent as hosts send them (Activate for the left
    button, Event "clicked" for a menu entry)."""

    ITEM_PATH, MENU_INTERFACE = "/StatusNotifierItem", "com.canonical.dbusmenu"

    def __init__(self, bus, name):
        self.bus, self.name = bus, name

    @staticmethod
    def names(pid, bus=None):
        """The item names that process `pid` owns now (org.kde.StatusNotifierItem-PID-N)."""
        prefix = f"org.kde.StatusNotifierItem-{pid}-"
        return [n for n in bus_names(bus or session_bus()) if n.startswith(prefix)]

    @classmethod
    def find(cls, pid, timeout=30):
        """The first item of process `pid` once it is on the bus."""
        bus = session_bus()
        names = wait_until(lambda: cls.names(pid, bus), timeout, 0.2, f"a tray item of process {pid} on the bus")
        return cls(bus, names[0]) if names else None

    def on_bus(self):
        return self.name in bus_names(self.bus)

    def prop(self, name):
        from gi.repository import GLib
        answer = bus_call(self.bus, self.name, self.ITEM_PATH, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return answer.get_child_value(0).get_variant()

    def menu_path(self):
        return self.prop("Menu").unpack()

    def pixmaps(self):
        """[(width, height, ARGB bytes)] of IconPixmap."""
        value = self.prop("IconPixmap")
        out = []
        for i in range(value.n_children()):
            entry = value.get_child_value(i)
            out.append((entry.get_child_value(0).get_int32(), entry.get_child_value(1).get_int32(),
                        bytes(entry.get_child_value(2).get_data_as_bytes().get_data())))
        return out

    def full_size_pixmap(self):
        """The largest entry of IconPixmap (the image at its own size), or None."""
        found = self.pixmaps()
        return max(found, key=lambda p: p[0] * p[1]) if found else None

    def shows_image(self, width, height, rgba):
        pixmap = self.full_size_pixmap()
        return pixmap == (width, height, argb_network_order(rgba))

    def layout(self):
        """The menu's entries in display order: dicts of the dbusmenu properties plus "id"."""
        from gi.repository import GLib
        answer = bus_call(self.bus, self.name, self.menu_path(), self.MENU_INTERFACE, "GetLayout",
                          GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
        return [dict(child[1], id=child[0]) for child in answer[1][2]]

    def entries(self):
        """The entries as (label, toggle-state): ("-", None) for a separator, None as the state
        of a plain entry."""
        out = []
        for e in self.layout():
            if e.get("type") == "separator":
                out.append(("-", None))
            else:
                out.append((e.get("label"), e.get("toggle-state") if e.get("toggle-type") == "checkmark" else None))
        return out

    def click_entry(self, position):
        """A host's click on the entry at `position` (0-based, display order)."""
        from gi.repository import GLib
        entry = self.layout()[position]
        bus_call(self.bus, self.name, self.menu_path(), self.MENU_INTERFACE, "Event",
                 GLib.Variant("(isvu)", (entry["id"], "clicked", GLib.Variant("i", 0), 0)))

    def activate(self):
        """A host's left click on the icon."""
        from gi.repository import GLib
        bus_call(self.bus, self.name, self.ITEM_PATH, "org.kde.StatusNotifierItem", "Activate",
                 GLib.Variant("(ii)", (0, 0)))

    def menu_signals(self):
        """A MenuSignals recording what the item's menu announces from now on."""
        return MenuSignals(self)


class MenuSignals:
    """The com.canonical.dbusmenu signals a tray item sends, in order: (member, unpacked args)."""

    def __init__(self, item):
        from gi.repository import Gio
        self.bus, self._received = item.bus, []
        self._id = item.bus.signal_subscribe(
            None, item.MENU_INTERFACE, None, item.menu_path(), None, Gio.DBusSignalFlags.NONE,
            lambda _bus, sender, _path, _iface, member, args: self._received.append((member, args.unpack())))
        # The bus handles one connection's messages in order: once a later call is answered, the
        # match rule is in place.
        bus_call(self.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                 reply="(s)")

    def received(self):
        """Everything so far (signals are delivered on the default main context: run it first)."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        for _ in range(10000):
            if not context.iteration(False):
                break
        return list(self._received)

    def members(self):
        return [member for member, _ in self.received()]

    def close(self):
        self.bus.signal_unsubscribe(self._id)


WATCHER = "org.kde.StatusNotifierWatcher"


def registered_tray_items(bus=None):
    """The watcher's RegisteredStatusNotifierItems (empty without a watcher)."""
    from gi.repository import GLib
    bus = bus or session_bus()
    try:
        answer = bus_call(bus, WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), "(v)", 5000)
    except GLib.Error:
        return []
    return answer.get_child_value(0).get_variant().unpack()


class TrayWatcher:
    """Debian's status-notifier-watcher on the session bus (package haskell-status-notifier-item-utils)."""

    def __init__(self, sandbox, name="watcher"):
        if not shutil.which("status-notifier-watcher"):
            raise RuntimeError("status-notifier-watcher is missing (scripts/deps.sh installs it)")
        self.program = Program(sandbox, ["status-notifier-watcher"], name)
        self.ready = wait_bus_name(WATCHER, 20)

    def stop(self):
        self.program.stop()


class TrayHost:
    """Debian's gtk-sni-tray-standalone (package haskell-gtk-sni-tray-utils): a real tray bar that
    shows every registered item and sends it the clicks made on its icons."""

    def __init__(self, sandbox, name="tray-host", size=40, colour=None):
        """A bar `size` pixels high, which draws its icons that size; `colour` paints the bar
        (a GdkRGBA text such as "#303030") so that what an icon leaves clear can be seen."""
        if not shutil.which("gtk-sni-tray-standalone"):
            raise RuntimeError("gtk-sni-tray-standalone is missing (scripts/deps.sh installs it)")
        argv = ["gtk-sni-tray-standalone", "--bottom", "--size", str(size)] + (["--color", colour] if colour else [])
        self.program = Program(sandbox, argv, name)

    def window(self, timeout=30):
        """The host's bar: its largest viewable window."""
        def bar():
            sized = [(info["width"] * info["height"], w) for w in windows_of_pid(self.program.pid)
                     for info in [window_info(w)] if info["map_state"] == "IsViewable" and info["width"]]
            return max(sized)[1] if sized else None
        return wait_until(bar, timeout, 0.3)

    def stop(self):
        self.program.stop()


SNI_STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_standin.py")


def _log_entries(path):
    """The JSON lines written so far (a line still being written is left for the next look)."""
    try:
        with open(path) as f:
            lines = f.read().split("\n")[:-1]
    except FileNotFoundError:
        return []
    return [json.loads(line) for line in lines if line.strip()]


class StandInWatcher:
    """The tests' own StatusNotifierWatcher (sni_standin.py): it follows its hosts' names and says
    when they come and go, and it tells when an item has handled its answer to
    IsStatusNotifierHostRegistered, so a test knows what the program believes before it acts."""

    def __init__(self, sandbox, name="standin-watcher"):
        self.log = sandbox.path(f"{name}.log")
        self.program = Program(sandbox, ["/usr/bin/python3", SNI_STANDIN, "watcher", "--log", self.log], name)
        self.ready = wait_until(lambda: any(e.get("ready") for e in _log_entries(self.log)), 20,
                                what="the stand-in watcher on the bus") is not None

    def answers(self):
        """[(asker, hosted)] of every answer that its asker has handled, in order."""
        return [(e["asked_by"], e["hosted"]) for e in _log_entries(self.log) if e.get("handled")]

    def wait_handled(self, hosted, after, timeout=20):
        """True once an answer `hosted` after the first `after` answers has been handled."""
        return wait_until(lambda: any(h == hosted for _, h in self.answers()[after:]), timeout,
                          what=f"an item that has handled IsStatusNotifierHostRegistered = {hosted}") is not None

    def stop(self):
        self.program.stop()


class StandInHost:
    """A StatusNotifierHost (sni_standin.py) registered with the watcher until it stops."""

    def __init__(self, sandbox, name="standin-host"):
        self.log = sandbox.path(f"{name}.log")
        self.program = Program(sandbox, ["/usr/bin/python3", SNI_STANDIN, "host", "--log", self.log], name)
        self.ready = wait_until(lambda: any(e.get("registered") for e in _log_entries(self.log)), 20,
                                what="the stand-in host registered") is not None

    def stop(self):
        self.program.stop()


def tray_hosted(sandbox, check):
    """A stand-in watcher with a host, once the program's tray item knows of the host: from then
    on a close hides the window. (watcher, host), or None after a failed check."""
    watcher = sandbox.own(StandInWatcher(sandbox))
    if not check(watcher.ready, "a tray watcher is on the bus", watcher.program.stderr()[-500:]):
        return None
    seen = len(watcher.answers())
    host = sandbox.own(StandInHost(sandbox))
    if not check(host.ready, "a tray host registers with it", host.program.stderr()[-500:]):
        return None
    if not check(watcher.wait_handled(True, seen), "the program knows of the tray host", watcher.answers()):
        return None
    return watcher, host


def wm_state(window):
    """ICCCM's WM_STATE as the window manager set it: "Normal", "Iconic", "Withdrawn", or None
    when there is none (a window the manager does not manage)."""
    m = re.search(r"window state: (\w+)", window_property(window, "WM_STATE"))
    return m.group(1) if m else None


def client_list():
    """The windows the window manager lists for taskbars and docks (_NET_CLIENT_LIST)."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", run(["xprop", "-root", "_NET_CLIENT_LIST"], timeout=10))]


def windows_of_pid(pid):
    """Every window whose _NET_WM_PID is `pid`, found by walking the whole window tree."""
    d = display.Display()
    try:
        atom, found, stack = d.intern_atom("_NET_WM_PID"), [], [d.screen().root]
        while stack and len(found) < 1000:
            w = stack.pop()
            try:
                value = w.get_full_property(atom, X.AnyPropertyType)
                if value is not None and list(value.value)[:1] == [pid]:
                    found.append(w.id)
                stack.extend(w.query_tree().children)
            except Exception:  # a window that went away meanwhile
                continue
        return found
    finally:
        d.close()


# ---------------------------------------------------------------------------- another X client

class XClient:
    """A small X client of the test's own (python-xlib): a window that can be put in front of
    others and records the key presses it gets, passive key grabs on the root window as another
    program would hold them, and a count of the map changes of any window. Events are read when
    a test asks (pump), never on a thread."""

    def __init__(self):
        self.d = display.Display()
        self.screen = self.d.screen()
        self.root = self.screen.root
        self.window = None
        self.presses = []   # (window id, keycode, state) of every KeyPress
        self.maps = []      # (window id, "map" | "unmap") of watched windows
        self.grabs = []

    def keycode(self, keysym_name):
        from Xlib import XK
        return self.d.keysym_to_keycode(XK.string_to_keysym(keysym_name))

    def open_window(self, title="other window", x=100, y=100, width=600, height=400):
        self.window = self.root.create_window(
            x, y, width, height, 0, self.screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=self.screen.white_pixel,
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.StructureNotifyMask | X.FocusChangeMask)
        self.window.set_wm_name(title)
        self.window.set_wm_class("e2e-other", "E2EOther")
        self.window.map()
        self.d.sync()
        return self.window.id

    def grab(self, keysym_name, modifiers):
        """A passive grab of the key with exactly these modifier bits (X.ControlMask | ...);
        False when another client holds it."""
        errors = []
        code = self.keycode(keysym_name)
        self.root.grab_key(code, modifiers, False, X.GrabModeAsync, X.GrabModeAsync,
                           onerror=lambda error, *_: errors.append(error))
        self.d.sync()
        if not errors:
            self.grabs.append((code, modifiers))
        return not errors

    def ungrab_all(self):
        for code, modifiers in self.grabs:
            self.root.ungrab_key(code, modifiers)
        self.grabs.clear()
        self.d.sync()

    def watch_map(self, window):
        """Counts from now on every MapNotify and UnmapNotify of `window`."""
        w = self.d.create_resource_object("window", window)
        w.change_attributes(event_mask=X.StructureNotifyMask)
        self.d.sync()

    def pump(self):
        while self.d.pending_events():
            e = self.d.next_event()
            if e.type == X.KeyPress:
                self.presses.append((e.window.id, e.detail, e.state))
            elif e.type == X.MapNotify:
                self.maps.append((e.window.id, "map"))
            elif e.type == X.UnmapNotify:
                self.maps.append((e.window.id, "unmap"))

    def map_changes(self, window):
        self.pump()
        return [kind for w, kind in self.maps if w == window]

    def presses_of(self, keysym_name):
        self.pump()
        code = self.keycode(keysym_name)
        return [p for p in self.presses if p[1] == code]

    def stop(self):
        try:
            if self.window is not None:
                self.window.destroy()
            self.ungrab_all()
            self.d.close()
        except Exception:
            pass


def hold_keys(keys, seconds):
    """Presses `keys` (xdotool's names, e.g. ctrl+shift+k) and keeps them down for `seconds`,
    long enough for the server's auto-repeat, then lets them go."""
    run(["xdotool", "keydown", keys], timeout=20)
    time.sleep(seconds)  # how long the keys are held is the behaviour under test
    run(["xdotool", "keyup", keys], timeout=20)


def activate_window(window):
    run(["xdotool", "windowactivate", "--sync", str(window)], timeout=15)


# ---------------------------------------------------------------------------- signed in

def sign_in_by_keyboard(user="agent", password="secret"):
    """Signs in on the sign-in page as it opens, with nothing focused: the language picker is
    its first control, the user name and the password come next, Enter sends the form."""
    key("Tab", "Tab")
    type_text(user)
    key("Tab")
    type_text(password)
    key("Return")


def start_signed_in(sandbox, program, check, service, name="veltar"):
    """openbox, then the program on the stored service address, signed in as the agent by
    keyboard: (process, window id), the window None after a failed check. The agent workspace
    is open once its WebSocket is signed in at the service."""
    sandbox.write_settings({"server_addr": service.url})
    child, window = start_managed(sandbox, program, check, name)
    if window is None:
        return child, None
    shown, text = wait_page_text("登录")
    if not check(shown, "the sign-in page of the stored service opens", text):
        return child, None
    sign_in_by_keyboard()
    signed_in = wait_until(lambda: service.control("sockets?min=1&timeout=5")["count"] >= 1, 40)
    if not check(signed_in, "signing in by keyboard opens the agent workspace", page_text()):
        return child, None
    return child, window


# ---------------------------------------------------------------------------- the page's storage

SIGN_IN_KEYS = ("token", "role", "user_name", "user_id", "tenant_name", "work_lang")


def local_storage_on_disk(sandbox):
    """The page's local storage as WebKit keeps it in the profile folder: {key: value} merged over
    every local-storage database of the program's webview data, read with sqlite3 (values are
    UTF-16 blobs). Read-only, beside a WebKit that may still be writing (the databases are in
    WAL mode)."""
    import sqlite3
    found = {}
    top = os.path.join(sandbox.data_dir, "webview")
    for folder, _, files in os.walk(top):
        for name in files:
            # WebKitGTK's own layout: localstorage/<scheme>_<host>_<port>.localstorage; newer
            # layouts name the file localstorage.sqlite3.
            if not (name.endswith(".localstorage") or name.lower() == "localstorage.sqlite3"):
                continue
            uri = "file:" + os.path.join(folder, name) + "?mode=ro"
            try:
                with sqlite3.connect(uri, uri=True, timeout=5) as db:
                    for key, value in db.execute("SELECT key, value FROM ItemTable"):
                        if isinstance(value, bytes):
                            value = value.decode("utf-16-le", "replace")
                        found[key] = value
            except sqlite3.Error:
                continue
    return found


# ---------------------------------------------------------------------------- pixels

class WindowImage:
    """A window's contents (or a rectangle of them) as the X server has them, 32 bits a pixel
    (blue, green, red, pad: the harness's 24-bit TrueColor Xvfb)."""

    def __init__(self, window, rect=None):
        d = display.Display()
        try:
            w = d.create_resource_object("window", window)
            if rect is None:
                geometry = w.get_geometry()
                rect = (0, 0, geometry.width, geometry.height)
            image = w.get_image(*rect, X.ZPixmap, 0xFFFFFFFF)
        finally:
            d.close()
        self.data = image.data if isinstance(image.data, bytes) else image.data.encode("latin-1")
        self.width, self.height = rect[2], rect[3]
        self.stride = len(self.data) // self.height

    @classmethod
    def screen(cls, rect=None):
        """The whole screen, or a rectangle (x, y, width, height) of it."""
        d = display.Display()
        root = d.screen().root.id
        d.close()
        return cls(root, rect)

    def colours(self):
        """How many pixels of each colour it shows: {(r, g, b): count}."""
        found = {}
        for row in self.rgb_rows():
            for i in range(0, len(row), 3):
                colour = (row[i], row[i + 1], row[i + 2])
                found[colour] = found.get(colour, 0) + 1
        return found

    def find(self, matches):
        """The (x, y) of the first pixel, row by row, whose (r, g, b) satisfies `matches`, or None."""
        for y, row in enumerate(self.rgb_rows()):
            for x in range(self.width):
                if matches(tuple(row[3 * x:3 * x + 3])):
                    return x, y
        return None

    def pixel(self, x, y):
        at = y * self.stride + x * 4
        return self.data[at + 2], self.data[at + 1], self.data[at]

    def rgb_rows(self):
        """Each row as bytes of red, green, blue."""
        for y in range(self.height):
            row = self.data[y * self.stride:y * self.stride + self.width * 4]
            out = bytearray(self.width * 3)
            out[0::3], out[1::3], out[2::3] = row[2::4], row[1::4], row[0::4]
            yield bytes(out)

    def where(self, rgb):
        """The (x, y) of every pixel of exactly that colour."""
        r, g, b = rgb
        pattern, found, at = bytes((b, g, r)), set(), self.data.find(bytes((b, g, r)))
        while at >= 0:
            y, offset = divmod(at, self.stride)
            if offset % 4 == 0 and offset // 4 < self.width:
                found.add((offset // 4, y))
            at = self.data.find(pattern, at + 1)
        return found

    def colour_box(self, rgb, minimum=20):
        """The bounding box (x0, y0, x1, y1) of the largest connected area of pixels of exactly
        that colour (a button, not stray pixels of text or a selection that happen to match),
        or None when it has fewer than `minimum` pixels."""
        left, best = self.where(rgb), []
        while left:
            area, todo = [], [left.pop()]
            while todo:
                x, y = todo.pop()
                area.append((x, y))
                for near in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                    if near in left:
                        left.remove(near)
                        todo.append(near)
            if len(area) > len(best):
                best = area
        if len(best) < minimum:
            return None
        xs, ys = [x for x, _ in best], [y for _, y in best]
        return min(xs), min(ys), max(xs), max(ys)


# ---------------------------------------------------------------------------- the probe

class Probe(Program):
    """veltar-probe with its control socket and event log (see tests/e2e/bridge/veltar_probe.cpp)."""

    def __init__(self, sandbox, program, name="probe", extra_env=None, launcher=()):
        """`launcher`: a command that starts the probe as its argument (it must exec it)."""
        self.control_path = sandbox.path(f"{name}.sock")
        self.log_path = sandbox.path(f"{name}.events")
        open(self.log_path, "a").close()
        env = dict(extra_env or {}, VELTAR_PROBE_CONTROL=self.control_path, VELTAR_PROBE_LOG=self.log_path)
        super().__init__(sandbox, [*launcher, program], name, extra_env=env)
        self.sock = None
        self.reader = None
        self.read_offset = 0
        self.events = []
        self.report_seq = 0

    def connect(self, timeout=60):
        """Waits for the control socket (it appears once the setup step ran)."""
        def attempt():
            if not self.running():
                raise RuntimeError(f"{self.name} ended with {self.proc.returncode}: {self.stderr()[-2000:]}")
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(20)
                s.connect(self.control_path)
                return s
            except OSError:
                return None
        self.sock = wait_until(attempt, timeout, 0.2)
        if self.sock is None:
            raise RuntimeError(f"{self.name}: no control socket after {timeout} s")
        self.reader = self.sock.makefile("r", encoding="utf-8")
        return self

    def command(self, line):
        """Sends one command; its answer ("ok" or "error ...")."""
        if "\n" in line:
            raise ValueError("one line per command")
        self.sock.sendall((line + "\n").encode("utf-8"))
        return self.reader.readline().rstrip("\n")

    def eval(self, script):
        return self.command("eval " + " ".join(script.split("\n")))

    def emit(self, target, event, payload_json):
        return self.command(f"emit {target} {event} {payload_json}")

    def listen(self, event):
        return self.command("listen " + event)

    def exit(self, code=0, timeout=30):
        try:
            self.command(f"exit {code}")
        except OSError:
            pass
        return self.wait(timeout)

    def _read_log(self):
        with open(self.log_path, "rb") as f:
            f.seek(self.read_offset)
            data = f.read()
        end = data.rfind(b"\n") + 1  # a line still being written stays for the next read
        self.read_offset += end
        for raw in data[:end].splitlines():
            self.events.append(json.loads(raw))

    def heard(self, name=None):
        """Every event heard so far (of one name)."""
        self._read_log()
        return [e for e in self.events if name is None or e["event"] == name]

    def wait_event(self, name, timeout=20, where=lambda e: True, after=0):
        """The first event of that name (from index `after` on) that satisfies `where`."""
        def find():
            for index, e in enumerate(self.heard()):
                if index >= after and e["event"] == name and where(e):
                    return e
            return None
        return wait_until(find, timeout, 0.05, f"the event {name} in {self.name}'s log")

    def mark(self):
        """An index for wait_event(after=...) and since(): only events heard from now on."""
        return len(self.heard())

    def since(self, mark, name):
        """The events of that name heard from `mark` on."""
        return [e for e in self.heard()[mark:] if e["event"] == name]

    def start_report(self, expression):
        """Starts evaluating a JS expression (a promise is awaited) in window main; its value
        comes back on the probe:result event. The number to pass to result()."""
        self.report_seq += 1
        seq = self.report_seq
        script = ("(async () => { let r; try { r = {seq: %d, value: await (%s)}; } "
                  "catch (e) { r = {seq: %d, error: String(e && e.message !== undefined ? e.message : e)}; } "
                  "window.__VESSEL__.event.emit('probe:result', r); })()") % (seq, expression, seq)
        answer = self.eval(script)
        return seq if answer == "ok" else answer

    def result(self, seq, timeout=20):
        """{"value": ...} or {"error": text} of a started report."""
        if not isinstance(seq, int):
            return {"error": seq}
        event = self.wait_event("probe:result", timeout, lambda e: json.loads(e["payload"]).get("seq") == seq)
        if event is None:
            return {"error": "no report"}
        return json.loads(event["payload"])

    def report(self, expression, timeout=20):
        """The value of a JS expression in window main: {"value": ...}, or {"error": text} when
        it threw or rejected."""
        return self.result(self.start_report(expression), timeout)

    def value(self, expression, timeout=20):
        """Like report(), the value alone (None when there was none)."""
        return self.report(expression, timeout).get("value")

    def wait_value(self, expression, wanted, timeout=20):
        """Polls an expression until it gives `wanted`; the last value."""
        last = [None]

        def matches():
            last[0] = self.value(expression, 10)
            return last[0] == wanted
        wait_until(matches, timeout, 0.2)
        return last[0]

    def stop(self):
        if self.sock:
            try:
                self.sock.close()
            except OSError:
                pass
        super().stop()


SIGN_IN = """(() => {
  const set = (sel, value) => { const e = document.querySelector(sel); e.value = value;
                                e.dispatchEvent(new Event('input', {bubbles: true})); };
  set('#login-user', %s);
  set('#login-pass', %s);
  document.querySelector('form.vt-login').requestSubmit();
  return true;
})()"""


def sign_in(probe, username="agent", password="secret"):
    """Fills in and sends the web client's sign-in form, as a user would."""
    return probe.value(SIGN_IN % (json.dumps(username), json.dumps(password)))


def probe_signing_in(sandbox, program, service, check):
    """The probe on the stand-in service's address (stored as the user set it up before, so the
    page copies it at boot), its sign-in form sent as the agent: the probe, or None when the
    page did not boot."""
    sandbox.write_settings({"server_addr": service.url})
    probe = Probe(sandbox, program).connect()
    if not check(page_ready(probe), "the web client boots in the probe's window"):
        return None
    check(wait_until(lambda: probe.value("!!document.querySelector('#login-user')"), 20),
          "it opens the sign-in page of the stored service")
    sign_in(probe)
    return probe


def relay_shell_events(probe, names, relay="probe:heard"):
    """Has the page hand each shell event of `names` on to the probe's log, as the `relay`
    event with payload {"name": ..., "payload": ...}. Listens before it returns."""
    probe.listen(relay)
    script = ("Promise.all(%s.map((n) => window.__VESSEL__.event.listen(n, (e) => "
              "window.__VESSEL__.event.emit('%s', {name: n, payload: e.payload})))).then(() => true)"
              % (json.dumps(list(names)), relay))
    return probe.value(script) is True


def page_ready(probe, timeout=60):
    """Waits until the web client has mounted its first screen in window main."""
    return probe.wait_value("!!document.querySelector('#app > *')", True, timeout) is True


# ---------------------------------------------------------------------------- arguments

def arguments(extra=()):
    """--program PATH [--default-server URL] [--update-key DIR] [--max-installer BYTES] and any
    extra (name, default) options."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--default-server", default="")
    parser.add_argument("--update-key", default="", help="the folder with the key pair the program trusts")
    parser.add_argument("--max-installer", type=int, default=0,
                        help="the program's installer limit (the build's VELTAR_UPDATE_MAX_INSTALLER)")
    for name, default in extra:
        parser.add_argument(name, default=default)
    args = parser.parse_args()
    args.program = os.path.abspath(args.program)
    return args


def main(test, name, extra=()):
    """Runs test(args, sandbox, checks) in a fresh sandbox; the process's exit code. `extra`:
    the test's own options, as for arguments()."""
    args = arguments(extra)
    # A time-out's SIGTERM still ends the children and removes the folders.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    checks = Checks()
    # A display of the test's own, unless one is named to watch the test on.
    screen = None
    if os.environ.get("E2E_DISPLAY"):
        os.environ["DISPLAY"] = os.environ["E2E_DISPLAY"]
    else:
        screen = VirtualDisplay()
        os.environ["DISPLAY"] = screen.name
        os.environ.pop("XAUTHORITY", None)
    sandbox = Sandbox(name)
    evidence = os.environ.get("E2E_EVIDENCE")
    if evidence:
        save_screenshots(checks, os.path.join(evidence, name))
    try:
        test(args, sandbox, checks)
    except Exception as error:  # a broken step is a failure, with what it said
        checks(False, f"the test ran to its end", f"{type(error).__name__}: {error}")
    finally:
        if checks.failed:
            for child in sandbox.children:
                if isinstance(child, Program) and os.path.exists(child.err_path):
                    tail = child.stderr()[-3000:]
                    if tail.strip():
                        print(f"---- {child.name} stderr ----\n{tail}")
        sandbox.close()
        if screen:
            screen.stop()
    return checks.summary()


if __name__ == "__main__":
    sys.exit("harness.py is a module for the end-to-end tests")
