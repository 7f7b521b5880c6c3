"""The Linux backend end to end: vessel-probe under Xvfb with a private session bus.

Usage: backend_test.py <vessel-probe>   (run under xvfb-run and dbus-run-session)

Two runs share one set of temporary XDG folders, so the second sees what the first left in
the webview profile.
"""
import functools
import http.server
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from Xlib import X, display
from Xlib.protocol import event as xevent

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdnd  # noqa: E402

TITLE = "vessel probe test"
failures = []


def check(condition, what, detail=""):
    print(("ok   " if condition else "FAIL ") + what + ("" if condition else f"  ({detail})"), flush=True)
    if not condition:
        failures.append(what)
    return condition


class Probe:
    def __init__(self, exe, env, token, log_path):
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen([exe, "--token", token, "--title", TITLE], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, env=env, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            try:
                line = json.loads(raw)
            except ValueError:
                continue
            self.lines.put(line)

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def wait_for(self, predicate, timeout=30.0):
        """The first line, already seen or arriving within the timeout, that matches."""
        for line in self.seen:
            if predicate(line):
                self.seen.remove(line)
                return line
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if predicate(line):
                return line
            self.seen.append(line)
        return None

    def drain(self, seconds):
        """The lines arriving within `seconds` (kept for later waits too)."""
        arrived = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                arrived.append(self.lines.get(timeout=max(0.01, end - time.monotonic())))
            except queue.Empty:
                pass
        self.seen.extend(arrived)
        return arrived

    def ipc(self, command, timeout=30.0):
        return self.wait_for(lambda l: l.get("kind") == "ipc" and l.get("command") == command, timeout)

    def state(self):
        self.send("state")
        return self.wait_for(lambda l: l.get("kind") == "state", 10)

    def quit(self):
        self.send("quit")
        exit_line = self.wait_for(lambda l: l.get("kind") == "exit", 20)
        try:
            code = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = None
        self.log.close()
        return exit_line, code


def x_window():
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{TITLE}$"],
                         capture_output=True, text=True, timeout=30).stdout.split()
    return int(out[0]) if out else None


def xwininfo(window):
    text = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    info = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
        m = re.search(key + r":\s+(\S+)", text)
        info[key] = m.group(1) if m else None
    return info


def map_state_becomes(window, wanted, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if xwininfo(window)["Map State"] == wanted:
            return True
        time.sleep(0.1)
    return False


def request_close(window):
    """What a window manager's close button sends: WM_DELETE_WINDOW."""
    d = display.Display()
    w = d.create_resource_object("window", window)
    protocols, delete = d.intern_atom("WM_PROTOCOLS"), d.intern_atom("WM_DELETE_WINDOW")
    w.send_event(xevent.ClientMessage(window=w, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0])),
                 event_mask=0)
    d.sync()  # a round trip: closing right after a flush can lose the event
    d.close()


class RemoteSite:
    """A loopback http site whose page calls the bridge."""

    PAGE = b"""<!doctype html><meta charset="utf-8"><title>remote</title><script>
const v = window.__VESSEL__;
v.core.invoke('probe|remote', {}).then(
  (ok) => v.core.invoke('probe|remote-result', { ok }),
  (error) => v.core.invoke('probe|remote-result', { error }));
</script>"""

    def __init__(self, folder):
        with open(os.path.join(folder, "remote.html"), "wb") as f:
            f.write(self.PAGE)
        handler = functools.partial(QuietHandler, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"

    def close(self):
        self.server.shutdown()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000")
NAVIGATION = {"go-back", "go-forward", "stop", "reload", "open-link", "open-link-in-new-window",
              "download-link-to-disk", "copy-link-to-clipboard", "open-image-in-new-window", "inspect-element"}


def right_clicks(probe, window):
    """Right clicks on the page's parts, with the menu the engine offered and what stays of it."""
    probe.send("menus")
    done = probe.wait_for(lambda l: l.get("command") == "menus")
    if not check(done and done["ok"], "the probe watches the webview's context menus", done):
        return

    def menu_at(x, y, prepare=None):
        if prepare:
            probe.send("eval " + prepare + "; __VESSEL__.core.invoke('probe|prepared', {})")
            probe.ipc("probe|prepared")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "3"], timeout=10)
        return probe.wait_for(lambda l: l.get("kind") == "context_menu", 15)

    menu = menu_at(700, 600)
    check(menu and NAVIGATION & set(menu["offered"]) and menu["kept"] == [] and menu["shown"] is False,
          "a right click on the page opens no menu (the engine offered navigation)", menu)
    menu = menu_at(40, 66)
    check(menu and "open-link" in menu["offered"] and menu["kept"] == [] and menu["shown"] is False,
          "a right click on a link opens no menu", menu)
    # Selected as a user does: a double click on a word.
    subprocess.run(["xdotool", "mousemove", "--window", str(window), "40", "108", "click", "--repeat", "2",
                    "--delay", "80", "1"], timeout=10)
    menu = menu_at(40, 108)
    probe.send("eval __VESSEL__.core.invoke('probe|selected', {text: getSelection().toString()})")
    selected = probe.ipc("probe|selected")
    check(menu and menu["kept"] == ["copy"] and menu["shown"] is True and selected
          and "words" in selected["body"].get("text", ""), "selected text offers Copy only", (menu, selected))
    menu = menu_at(60, 30, "getSelection().removeAllRanges(); document.getElementById('field').select()")
    kept = set(menu["kept"]) - {"-"} if menu else set()
    check(menu and {"cut", "copy", "paste", "select-all"} <= kept
          <= {"cut", "copy", "paste", "paste-as-plain-text", "delete", "select-all"} and menu["shown"] is True
          and menu["kept"][0] != "-" and menu["kept"][-1] != "-",
          "a text field offers the editing entries and nothing else", menu)


def first_run(exe, env, root, log):
    probe = Probe(exe, env, "first", log)
    ready = probe.wait_for(lambda l: l.get("kind") == "ready", 60)
    check(ready and ready["main_thread"], "a post from another thread runs on the main thread", ready)

    report = probe.ipc("probe|report", 60)
    if not check(report is not None, "the page loads and calls the bridge"):
        probe.quit()
        return
    body = report["body"]
    check(body.get("moduleAnswer") == 42, "module scripts (and their imports) load from the app scheme", body)
    check(body.get("firstSawVessel") is True, "the global object exists before the page's first script", body)
    check(body.get("inlineRan") is False, "an inline script is blocked by the policy", body)
    check(any(v.startswith("script-src") for v in body.get("violations", [])),
          "the block is reported as a script-src violation", body.get("violations"))
    check(body.get("stored") is None, "a fresh profile has no local storage", body.get("stored"))
    check((report["origin"], report["url"]) == ("local", "vessel://localhost"),
          "a call from the app's page has the local origin", report)
    check((report["window"], report["webview"]) == ("main", "main"), "the call carries the window's labels", report)
    seen = probe.ipc("probe|reply-seen")
    check(seen and seen["body"].get("reply") == {"echo": "probe|report"},
          "the host's answer, given on another thread, reaches the page", seen)
    probe.drain(0.5)
    assets = [l for l in probe.seen if l.get("kind") == "asset"]
    check(assets and not any(a["main_thread"] for a in assets), "page requests are served off the main thread",
          assets)

    # A request with a header of its own needs a CORS preflight before the POST.
    probe.send("eval fetch('ipc://localhost/probe%7Cpreflight', {method: 'POST', body: '{}', "
               "headers: {'Content-Type': 'application/json'}}).then((r) => r.json()).then("
               "(j) => __VESSEL__.core.invoke('probe|preflight-result', {j}), "
               "(e) => __VESSEL__.core.invoke('probe|preflight-result', {e: String(e)}))")
    result = probe.ipc("probe|preflight-result")
    check(result and result["body"].get("j") == {"echo": "probe|preflight"}, "a preflighted bridge call goes through",
          result)

    # A page asking for a new window gets none, and its own document stays.
    probe.send("eval __VESSEL__.core.invoke('probe|popup', {blocked: window.open('vessel://localhost/index.html') === null})")
    popup = probe.ipc("probe|popup")
    lines = probe.drain(2)
    visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                             text=True).stdout.split()
    check(popup and popup["body"].get("blocked") is True and len(visible) == 1
          and not any(l.get("kind") == "page_load" for l in lines), "window.open opens no window",
          (popup, visible, lines))

    window = x_window()
    if check(window is not None, "the window appears with its title"):
        info = xwininfo(window)
        check((info["Width"], info["Height"]) == ("1440", "900"), "the window opens at 1440 by 900", info)
        hints = subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        check("minimum size: 1280 by 720" in hints, "the window has a 1280 by 720 minimum", hints.strip())
        state = probe.state()
        check(state and state.get("title") == TITLE and state.get("visible") is True,
              "the backend reports the title and visibility", state)

        # Zoom keys and Ctrl+wheel would shrink the page's CSS viewport; with them off it stays.
        width_js = "eval __VESSEL__.core.invoke('probe|width', {w: window.innerWidth, r: window.devicePixelRatio})"
        probe.send(width_js)
        before = probe.ipc("probe|width")
        subprocess.run(["xdotool", "mousemove", "--window", str(window), "700", "450"])
        subprocess.run(["xdotool", "key", "--delay", "100", "ctrl+plus", "ctrl+equal", "ctrl+plus", "ctrl+minus",
                        "ctrl+minus"])
        subprocess.run(["xdotool", "keydown", "ctrl", "click", "--repeat", "3", "4", "keyup", "ctrl"])
        time.sleep(0.5)
        probe.send(width_js)
        after = probe.ipc("probe|width")
        check(before and after and before["body"] == after["body"], "zoom keys and Ctrl+wheel leave the page's scale",
              (before, after))

        left_x = int(info["Absolute upper-left X"]) + 200
        right_x = int(info["Absolute upper-left X"]) + 1240
        mid_y = int(info["Absolute upper-left Y"]) + 450
        dropped = os.path.join(root, "dropped file.txt")
        with open(dropped, "w") as f:
            f.write("dropped\n")

        result = xdnd.drop_files(window, left_x, mid_y, [dropped])
        drop = probe.ipc("probe|drop", 15)
        check(result.accepted and drop and drop["body"].get("files") == ["dropped file.txt"],
              "a file dropped on the page reaches the page's drop handler with the file",
              (result.accepted, drop))
        check(drop and drop["body"].get("texts") == ["dropped\n"], "the page reads the dropped file's bytes", drop)
        check(drop and (drop["body"].get("x"), drop["body"].get("y")) == (200, 450),
              "the drop carries the pointer position", drop)

        check(drop and drop["body"].get("types") == ["text/plain"], "a dropped text file is typed by its name", drop)

        # Typed as a browser types a file it is handed: by the name, and by the content where
        # the name says nothing.
        typed = []
        for name, data in (("photo.png", PNG), ("screenshot", PNG), ("notes", b"just some words\n"),
                           ("noise", bytes(range(256)) * 4)):
            typed.append(os.path.join(root, name))
            with open(typed[-1], "wb") as f:
                f.write(data)
        result = xdnd.drop_files(window, left_x, mid_y, typed)
        drop = probe.ipc("probe|drop", 15)
        check(result.accepted and drop and drop["body"].get("files") == ["photo.png", "screenshot", "notes", "noise"]
              and drop["body"].get("types") == ["image/png", "image/png", "text/plain", ""],
              "dropped files carry the type a browser gives them", drop)

        # Where the page takes no drop the engine would open the file in place of the app.
        result = xdnd.drop_files(window, right_x, mid_y, [dropped])
        lines = probe.drain(3)
        check(not any(l.get("kind") == "page_load" for l in lines), "a drop the page ignores navigates nowhere",
              (result.accepted, lines))
        probe.send("eval __VESSEL__.core.invoke('probe|where', {href: location.href})")
        where = probe.ipc("probe|where")
        check(where and where["body"]["href"].startswith("vessel://localhost/"), "the app's page is still loaded", where)

        right_clicks(probe, window)

        request_close(window)
        close = probe.wait_for(lambda l: l.get("kind") == "window" and l.get("event") == "close_requested", 10)
        check(close and close["label"] == "main", "a close request reaches the host with the label", close)
        check(map_state_becomes(window, "IsUnMapped"), "the refused close leaves the window hidden, not destroyed")
        check(probe.proc.poll() is None, "the process stays after the close request")
        state = probe.state()
        check(state and state.get("visible") is False, "the backend reports the hidden window", state)
        probe.send("show")
        check(map_state_becomes(window, "IsViewable"), "show brings the same window back")

    # The hard case for the profile: a write right before the program ends.
    probe.send("eval localStorage.setItem('probe-late', 'written last'); __VESSEL__.core.invoke('probe|written', {})")
    written = probe.ipc("probe|written")
    exit_line, code = probe.quit()
    check(written is not None and exit_line is not None and code == 0, "quit ends the loop and the program",
          (written, exit_line, code))
    check(exit_line and exit_line.get("post_after_quit") is False, "post fails once the loop has quit", exit_line)


def second_run(exe, env, root, log):
    probe = Probe(exe, env, "second", log)
    report = probe.ipc("probe|report", 60)
    if not check(report is not None, "the page loads again in a second run"):
        probe.quit()
        return
    check(report["body"].get("stored") == "first", "local storage survives a restart", report["body"].get("stored"))
    probe.send("eval __VESSEL__.core.invoke('probe|late', {value: localStorage.getItem('probe-late')})")
    late = probe.ipc("probe|late")
    check(late and late["body"].get("value") == "written last", "a write made just before quitting survives", late)

    site = RemoteSite(root)
    try:
        probe.send(f"eval location.href = '{site.origin}/remote.html'")
        remote = probe.ipc("probe|remote")
        check(remote and (remote["origin"], remote["url"]) == ("remote", site.origin),
              "a call from a loopback http page is marked remote with its origin", remote)
        check(remote and remote["window"] == "main", "the remote call still names its window", remote)
        result = probe.ipc("probe|remote-result")
        check(result and result["body"].get("error") == "Command probe|remote not allowed by ACL",
              "a refusal reaches the page as the rejection text", result)
    finally:
        site.close()
    exit_line, code = probe.quit()
    check(code == 0, "the second run ends cleanly", code)


def layout_id(layout_text, label):
    """The dbusmenu id of the entry with this label in a GetLayout answer."""
    m = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(label) + "'>", layout_text)
    return int(m.group(1)) if m else None


def wait_file(path, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read()
        time.sleep(0.1)
    return None


def answer_dialog(name, key):
    """Presses a key in the dialog titled `name` once it is up."""
    found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name], capture_output=True,
                           text=True, timeout=20).stdout.split()
    if found:
        # No window manager here: give the dialog the keyboard focus ourselves.
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], timeout=10)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", key])
    return bool(found)


def services_run(exe, env, root, log):
    """The desktop services behind the plugins: clipboard, dialogs, notifications, opener,
    placement, hot keys, tray, browsing data."""
    opened = os.path.join(root, "opened.txt")
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    opener = os.path.join(root, "opener.sh")
    with open(opener, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s' \"$1\" > {opened}\n")
    os.chmod(opener, 0o755)
    with open(os.path.join(apps, "probe-opener.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=probe opener\nExec={opener} %u\n"
                "MimeType=x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/https=probe-opener.desktop\n")
    notices = os.path.join(root, "notifications.log")
    daemon = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "-l", notices, "--template",
                               "notification_daemon"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)

    probe = Probe(exe, env, "third", log)
    try:
        report = probe.ipc("probe|report", 60)
        check(report is not None and report["body"].get("stored") == "second", "the third run sees the second's token",
              report and report["body"].get("stored"))

        text = "剪贴板 copied ✓"
        probe.send("clipboard " + text)
        probe.wait_for(lambda l: l.get("command") == "clipboard")
        pasted = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                timeout=10).stdout
        check(pasted == text, "clipboard text reads back from another client", pasted)

        probe.send("notify New message|from a visitor")
        logged = ""
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and "New message" not in logged:
            time.sleep(0.2)
            logged = open(notices).read() if os.path.exists(notices) else ""
        check("Notify" in logged and "New message" in logged and "from a visitor" in logged,
              "a notification reaches the notification daemon with title and body", logged[-300:])

        target = "https://example.test/a b?q=1&x='$(touch /tmp/pwned)'"
        probe.send("open " + target)
        done = probe.wait_for(lambda l: l.get("command") == "open")
        got = wait_file(opened)
        check(done and done["ok"] and got == target and not os.path.exists("/tmp/pwned"),
              "an address goes to the default handler as one argument, never through a shell", (done, got))

        out = os.path.join(root, "out")
        os.makedirs(out)
        probe.send("save " + os.path.join(out, "report.txt"))
        answer_dialog("^Save File$", "Return")
        chosen = probe.wait_for(lambda l: l.get("kind") == "dialog", 20)
        check(chosen and chosen["path"] == os.path.join(out, "report.txt"),
              "the save dialog offers the default name in the default folder", chosen)
        with open(os.path.join(out, "report.txt"), "w") as f:
            f.write("old")
        probe.send("save " + os.path.join(out, "report.txt"))
        answer_dialog("^Save File$", "Return")
        early = probe.wait_for(lambda l: l.get("kind") == "dialog", 2)
        check(early is None, "saving over an existing file asks first", early)
        subprocess.run(["xdotool", "key", "Escape"])  # keep the old file (the question has the focus)
        time.sleep(0.5)
        answer_dialog("^Save File$", "Escape")  # and cancel the dialog
        cancelled = probe.wait_for(lambda l: l.get("kind") == "dialog", 10)
        check(cancelled and cancelled["ok"] and cancelled["path"] is None, "a cancelled save gives no path", cancelled)

        for key, expected in (("Escape", False), ("Return", True)):
            probe.send("confirm Leave the page?")
            answer_dialog("^probe question$", key)
            answer = probe.wait_for(lambda l: l.get("kind") == "dialog", 20)
            check(answer and answer["answer"] is expected, f"the confirm box answers {expected} to {key}", answer)

        probe.send("place 100 80 1300 800")
        probe.wait_for(lambda l: l.get("command") == "place")
        time.sleep(0.5)
        state = probe.state()
        placement = state and state.get("placement")
        check(placement and (placement["x"], placement["y"], placement["width"], placement["height"])
              == (100, 80, 1300, 800), "a placement is applied and read back", placement)

        probe.send("hotkey")
        hotkey = probe.wait_for(lambda l: l.get("kind") == "hotkey_id")
        done = probe.wait_for(lambda l: l.get("command") == "hotkey")
        subprocess.run(["xdotool", "key", "ctrl+shift+k"])
        pressed = probe.wait_for(lambda l: l.get("kind") == "hotkey" and l.get("pressed") is True, 10)
        released = probe.wait_for(lambda l: l.get("kind") == "hotkey" and l.get("pressed") is False, 10)
        check(done and done["ok"] and pressed and released and pressed["id"] == hotkey["id"] == released["id"],
              "a global hot key reaches the host, press and release", (done, pressed, released))

        probe.send("tray")
        done = probe.wait_for(lambda l: l.get("command") == "tray")
        check(done and done["ok"], "a tray icon is created", done)
        item = f"org.kde.StatusNotifierItem-{probe.proc.pid}-1"
        gdbus = ["gdbus", "call", "--session", "--dest", item]
        subprocess.run(gdbus + ["--object-path", "/StatusNotifierItem", "--method",
                                "org.kde.StatusNotifierItem.Activate", "--", "0", "0"], capture_output=True)
        click = probe.wait_for(lambda l: l.get("kind") == "tray", 10)
        check(click and click["tray"] == "probe-tray" and click["click"] and click["left"],
              "a click on the tray icon reaches the host", click)
        layout = subprocess.run(gdbus + ["--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.GetLayout",
                                         "--", "0", "-1", "@as []"], capture_output=True, text=True).stdout
        quit_id = layout_id(layout, "Quit")
        if check(quit_id is not None, "the tray menu is on the bus", layout):
            subprocess.run(gdbus + ["--object-path", "/MenuBar", "--method", "com.canonical.dbusmenu.Event", "--",
                                    str(quit_id), "clicked", "<0>", "0"], capture_output=True)
            menu = probe.wait_for(lambda l: l.get("kind") == "menu", 10)
            check(menu and (menu["tray"], menu["item"]) == ("probe-tray", "quit"),
                  "a tray menu pick reaches the host with tray and item", menu)

        probe.send("clear")
        probe.wait_for(lambda l: l.get("command") == "clear")
        time.sleep(1.5)
        probe.send("eval location.reload()")
        report = probe.ipc("probe|report", 30)
        check(report and report["body"].get("stored") is None, "clearing browsing data empties local storage",
              report and report["body"].get("stored"))
    finally:
        exit_line, code = probe.quit()
        daemon.terminate()
        daemon.wait(timeout=10)
    check(code == 0, "the third run ends cleanly", code)


def main():
    exe = sys.argv[1]
    root = tempfile.mkdtemp(prefix="vessel-probe-")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700)
        env[name] = path
    env["NO_AT_BRIDGE"] = "1"
    env.pop("WAYLAND_DISPLAY", None)
    log = os.path.join(root, "probe.log")
    try:
        first_run(exe, env, root, log)
        profile = os.path.join(env["XDG_DATA_HOME"], "org.vessel.probe", "webview", "data", "localstorage")
        check(os.path.isdir(profile), "the webview profile lives under the application's data folder", profile)
        second_run(exe, env, root, log)
        services_run(exe, env, root, log)
    finally:
        if failures:
            print("---- probe stderr ----")
            with open(log) as f:
                print(f.read()[-4000:])
        shutil.rmtree(root, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
