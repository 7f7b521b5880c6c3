"""What the whole-program benchmarks share: the build's benchmark programs, a loopback web
server for the page, fresh user folders and an X server per launch (the end-to-end harness's
Sandbox and VirtualDisplay), and the memory of a process tree."""
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "harness"))
import harness as h  # noqa: E402


def under_session_bus():
    """Runs this script again under dbus-run-session unless it already is: the shell's tray
    and Chromium talk to a session bus, and the machine's own is not for benchmarks."""
    if os.environ.get("VELTAR_BENCH_BUS") == "1":
        return
    if not shutil.which("dbus-run-session"):
        sys.exit("dbus-run-session is missing (Debian package dbus-daemon)")
    env = dict(os.environ, VELTAR_BENCH_BUS="1")
    os.execvpe("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv, env)


def load_config(build):
    path = os.path.join(os.path.abspath(build), "bench", "whole", "bench_config.json")
    try:
        with open(path) as f:
            config = json.load(f)
    except FileNotFoundError:
        sys.exit(f"{path} is missing: configure and build {build} first")
    for key in ("veltar", "bare", "page"):
        if not os.path.exists(config[key]):
            sys.exit(f"{config[key]} is missing: build it (cmake --build {build} --target veltar-bench bare-webview)")
    return config


class _Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as any web server the anchors would meet

    def log_message(self, *args):
        pass

    def _bench(self, body):
        server = self.server
        if self.path.startswith("/__bench/ready"):
            server.note("ready", time.monotonic())
        elif self.path.startswith("/__bench/result"):
            server.note("result", body)
        self.send_response(204)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        if self.path.startswith("/__bench/"):
            return self._bench(body.decode("utf-8", "replace"))
        self.send_error(404)

    def do_GET(self):
        if self.path.startswith("/__bench/") and self.path.split("?")[0] in self.server.extra:
            data = self.server.extra[self.path.split("?")[0]].encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return None
        if self.path.startswith("/__bench/"):
            return self._bench("")
        return super().do_GET()


class LoopbackServer:
    """Serves the page folder on 127.0.0.1:port, with a few extra pages under /__bench/, and
    records the page's reports: the time of /__bench/ready and the bodies of /__bench/result."""

    def __init__(self, folder, port, extra=None):
        try:
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                                          functools.partial(_Handler, directory=folder))
        except OSError as error:
            sys.exit(f"cannot listen on 127.0.0.1:{port} ({error}); is another benchmark running?")
        self.server.daemon_threads = True
        self.server.extra = extra or {}
        self.lock = threading.Condition()
        self.notes = {}
        self.server.note = self._note
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{port}"

    def _note(self, kind, value):
        with self.lock:
            self.notes.setdefault(kind, []).append(value)
            self.lock.notify_all()

    def reset(self):
        with self.lock:
            self.notes = {}

    def wait(self, kind, timeout):
        """The first note of that kind since the last reset, or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.notes.get(kind):
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)
            return self.notes[kind][0]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def _stat(pid):
    """(parent pid, session id) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rfind(")") + 2:].split()
    return int(fields[1]), int(fields[3])


def process_tree(root):
    """The process and all its descendants, and whatever else runs in its session (helpers
    that detach from their parent, like Chromium's crash handler, stay in the session)."""
    table = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            info = _stat(int(name))
            if info:
                table[int(name)] = info
    members = {pid for pid, (_, sid) in table.items() if sid == root}
    members.add(root)
    grew = True
    while grew:
        grew = False
        for pid, (ppid, _) in table.items():
            if ppid in members and pid not in members:
                members.add(pid)
                grew = True
    return sorted(pid for pid in members if pid in table)


def rollup(pid):
    """smaps_rollup of one process in kB by field, or {} when it is gone."""
    values = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 3 and parts[-1] == "kB":
                    values[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return {}
    return values


def _mappings(pid):
    """(key, rss kB, private kB) of each mapping in /proc/<pid>/smaps; the key names the
    mapped object (device, inode, offset) so that another process's view of it matches."""
    out = []
    try:
        with open(f"/proc/{pid}/smaps") as f:
            key, rss, private = None, 0, 0
            for line in f:
                first = line.split(None, 1)[0]
                if not first.endswith(":"):  # a mapping's header: range perms offset dev inode [path]
                    if key is not None:
                        out.append((key, rss, private))
                    parts = line.split()
                    key = (parts[3], parts[4], parts[2]) if parts[4] != "0" else None
                    rss = private = 0
                    if key is None:
                        key = ("anon", pid, parts[0])
                elif first == "Rss:":
                    rss = int(line.split()[1])
                elif first in ("Private_Clean:", "Private_Dirty:"):
                    private += int(line.split()[1])
            if key is not None:
                out.append((key, rss, private))
    except OSError:
        pass
    return out


def alone_kb(pids):
    """What the tree would take if nothing else on the machine shared its pages: private pages,
    plus each shared object's resident pages once (the most any one member has of it). PSS,
    unlike this, shrinks when other programs map the same libraries."""
    total = 0
    shared = {}
    for pid in pids:
        for key, rss, private in _mappings(pid):
            total += private
            if rss > private:
                shared[key] = max(shared.get(key, 0), rss - private)
    return total + sum(shared.values())


def tree_memory(root):
    """PSS, proportional anonymous memory and the tree's memory alone, in MB, and its size."""
    pss = anon = 0
    pids = process_tree(root)
    parts = {}
    for pid in pids:
        r = rollup(pid)
        pss += r.get("Pss", 0)
        anon += r.get("Pss_Anon", 0)
        name = command_name(pid)
        parts[name] = parts.get(name, 0) + r.get("Pss", 0) / 1024
    return {"pss_mb": pss / 1024, "anon_mb": anon / 1024, "processes": len(pids),
            "alone_mb": alone_kb(pids) / 1024,
            "by_process": {k: round(v, 1) for k, v in sorted(parts.items(), key=lambda kv: -kv[1])}}


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Launch:
    """One program started with fresh HOME and XDG folders on an X server of its own."""

    def __init__(self, name, argv_for=None, start=None, env=None):
        """argv_for(sandbox) gives the command line; or start(sandbox) starts a harness Program.
        env: variables added to the program's environment."""
        self.display = h.VirtualDisplay()
        self.sandbox = h.Sandbox("bench-" + name)
        self.sandbox.env["DISPLAY"] = self.display.name
        self.sandbox.env.pop("XAUTHORITY", None)
        self.sandbox.env.update(env or {})
        argv = argv_for(self.sandbox) if argv_for else None
        self.started = time.monotonic()
        self.program = h.Program(self.sandbox, argv, name) if argv else start(self.sandbox)

    def stop(self):
        self.sandbox.close()
        self.display.stop()


def chromium_argv(url, sandbox):
    argv = [shutil.which("chromium") or "chromium", f"--app={url}",
            f"--user-data-dir={sandbox.path('chromium-profile')}", "--no-first-run", "--no-default-browser-check",
            "--password-store=basic", "--window-size=1440,900"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    return argv


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return {"min": None, "median": None, "n": 0}
    return {"min": min(values), "median": statistics.median(values), "n": len(values)}


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    load = os.getloadavg()
    return f"{os.cpu_count()} CPUs, {model}, load average {load[0]:.1f} at start"
