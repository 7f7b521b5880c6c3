"""The Linux backend end to end: vessel-probe on the harness's Xvfb and a private session bus.

Usage: backend_test.py --program build/<preset>/tests/e2e/probe/vessel-probe
(under dbus-run-session; the harness starts its own Xvfb)

Four runs share one sandbox, so each sees what the one before left in the webview profile.
"""
import json
import os
import queue
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
import harness as h  # noqa: E402
import xdnd  # noqa: E402

TITLE = "vessel probe test"
IDENTIFIER = "org.vessel.probe"


class Probe:
    """vessel-probe, driven over its standard input and read from its standard output."""

    def __init__(self, exe, sandbox, token, url=None):
        self.log = open(sandbox.path("probe.log"), "a")
        env = sandbox.env
        argv = [exe, "--token", token, "--title", TITLE] + (["--url", url] if url else [])
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.log, env=env, text=True, bufsize=1,
                                     start_new_session=True)
        sandbox.own(self)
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
        """The lines arriving within `seconds` (kept for later waits too): for checks that
        something does not happen within that time."""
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

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        # Its helpers (WebKit's web and network processes) share its process group.
        try:
            os.killpg(self.proc.pid, 9)
        except (ProcessLookupError, PermissionError):
            pass
        if not self.log.closed:
            self.log.close()


# A page on a loopback http site that calls the bridge.
# A page of another origin gets no global object; it calls the bridge by its transport.
REMOTE_PAGE = """<!doctype html><meta charset="utf-8"><title>remote</title><script>
const call = (cmd, args) => fetch('ipc://localhost/' + encodeURIComponent(cmd), {method: 'POST',
  body: JSON.stringify(args)}).then((r) => r.text().then((t) => { if (!r.ok) throw t; return JSON.parse(t); }));
call('probe|remote', {hasVessel: window.__VESSEL__ !== undefined}).then(
  (ok) => call('probe|remote-result', { ok }),
  (error) => call('probe|remote-result', { error }));
</script>"""


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000")
NAVIGATION = {"go-back", "go-forward", "stop", "reload", "open-link", "open-link-in-new-window",
              "download-link-to-disk", "copy-link-to-clipboard", "open-image-in-new-window", "inspect-element"}


def right_clicks(probe, window, check):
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


def first_run(exe, sandbox, check):
    root = sandbox.root
    probe = Probe(exe, sandbox, "first")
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
    first_asset = probe.wait_for(lambda l: l.get("kind") == "asset", 10)
    assets = [l for l in [first_asset, *probe.seen] if l and l.get("kind") == "asset"]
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
    lines = probe.drain(2)  # two seconds without a new window or document is the behaviour under test
    visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                             text=True).stdout.split()
    check(popup and popup["body"].get("blocked") is True and len(visible) == 1
          and not any(l.get("kind") == "page_load" for l in lines), "window.open opens no window",
          (popup, visible, lines))

    window = h.wait_window(TITLE, timeout=30)
    if check(window is not None, "the window appears with its title"):
        info = h.window_info(window)
        check((info["width"], info["height"]) == (1440, 900), "the window opens at 1440 by 900", info)
        hints = h.normal_hints(window)
        check(hints["minimum"] == (1280, 720), "the window has a 1280 by 720 minimum", hints)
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
        time.sleep(0.5)  # half a second without the zoom that must not happen is the behaviour under test
        probe.send(width_js)
        after = probe.ipc("probe|width")
        check(before and after and before["body"] == after["body"], "zoom keys and Ctrl+wheel leave the page's scale",
              (before, after))

        left_x, right_x, mid_y = info["x"] + 200, info["x"] + 1240, info["y"] + 450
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
        lines = probe.drain(3)  # three seconds without a navigation is the behaviour under test
        check(not any(l.get("kind") == "page_load" for l in lines), "a drop the page ignores navigates nowhere",
              (result.accepted, lines))
        probe.send("eval __VESSEL__.core.invoke('probe|where', {href: location.href})")
        where = probe.ipc("probe|where")
        check(where and where["body"]["href"].startswith("vessel://localhost/"), "the app's page is still loaded", where)

        right_clicks(probe, window, check)

        h.request_close(window)
        close = probe.wait_for(lambda l: l.get("kind") == "window" and l.get("event") == "close_requested", 10)
        check(close and close["label"] == "main", "a close request reaches the host with the label", close)
        check(h.wait_map_state(window, "IsUnMapped"), "the refused close leaves the window hidden, not destroyed")
        check(probe.proc.poll() is None, "the process stays after the close request")
        state = probe.state()
        check(state and state.get("visible") is False, "the backend reports the hidden window", state)
        probe.send("show")
        check(h.wait_map_state(window, "IsViewable"), "show brings the same window back")

    # The hard case for the profile: a write right before the program ends.
    probe.send("eval localStorage.setItem('probe-late', 'written last'); __VESSEL__.core.invoke('probe|written', {})")
    written = probe.ipc("probe|written")
    exit_line, code = probe.quit()
    check(written is not None and exit_line is not None and code == 0, "quit ends the loop and the program",
          (written, exit_line, code))
    check(exit_line and exit_line.get("post_after_quit") is False, "post fails once the loop has quit", exit_line)


def second_run(exe, sandbox, check):
    probe = Probe(exe, sandbox, "second")
    report = probe.ipc("probe|report", 60)
    if not check(report is not None, "the page loads again in a second run"):
        probe.quit()
        return
    check(report["body"].get("stored") == "first", "local storage survives a restart", report["body"].get("stored"))
    probe.send("eval __VESSEL__.core.invoke('probe|late', {value: localStorage.getItem('probe-late')})")
    late = probe.ipc("probe|late")
    check(late and late["body"].get("value") == "written last", "a write made just before quitting survives", late)

    # The page sets off for another origin: the window stays, and the address goes to the host
    # as the page's own openUrl would.
    site = h.LoopbackSite(sandbox, {"remote.html": REMOTE_PAGE})
    try:
        probe.send(f"eval location.href = '{site.origin}/remote.html'")
        handed = probe.ipc("plugin:opener|open_url")
        check(handed and (handed["origin"], handed["window"], handed["body"]) ==
              ("local", "main", {"url": f"{site.origin}/remote.html"}),
              "a navigation of the window to another origin is handed to the host as the page's openUrl", handed)
        probe.send("eval __VESSEL__.core.invoke('probe|where', {href: location.href})")
        where = probe.ipc("probe|where")
        check(where and where["body"]["href"].startswith("vessel://localhost/"), "and the app's page stays", where)
        # Two seconds without a call from the other page is the behaviour under test.
        check(probe.ipc("probe|remote", 2) is None, "the other page never runs")
    finally:
        site.stop()
    exit_line, code = probe.quit()
    check(code == 0, "the second run ends cleanly", code)


def remote_run(exe, sandbox, check):
    """A window whose page is of another origin: its calls reach the host marked remote."""
    site = h.LoopbackSite(sandbox, {"remote.html": REMOTE_PAGE})
    probe = Probe(exe, sandbox, "remote", f"{site.origin}/remote.html")
    try:
        remote = probe.ipc("probe|remote", 60)
        check(remote and (remote["origin"], remote["url"]) == ("remote", site.origin),
              "a call from a loopback http page is marked remote with its origin", remote)
        check(remote and remote["window"] == "main", "the remote call still names its window", remote)
        check(remote and remote["body"] == {"hasVessel": False}, "a page of another origin gets no global object",
              remote)
        result = probe.ipc("probe|remote-result")
        check(result and result["body"].get("error") == "Command probe|remote not allowed by ACL",
              "a refusal reaches the page as the rejection text", result)

        # The window's own origin is this site's now: a redirect from it to another is refused.
        other = h.LoopbackSite(sandbox, {"remote.html": REMOTE_PAGE})
        try:
            target = f"{other.origin}/remote.html"
            probe.send(f"eval location.href = '/redirect?to={urllib.parse.quote(target)}'")
            handed = probe.ipc("plugin:opener|open_url")
            check(handed and handed["body"] == {"url": target},
                  "a redirect of the window to another origin is refused and its address handed on", handed)
            probe.send("eval fetch('ipc://localhost/probe%7Cwhere', {method: 'POST', "
                       "body: JSON.stringify({href: location.href})})")
            where = probe.ipc("probe|where")
            check(where and where["body"]["href"] == f"{site.origin}/remote.html", "and the window's page stays", where)
        finally:
            other.stop()
    finally:
        site.stop()
    exit_line, code = probe.quit()
    check(code == 0, "the run on another origin ends cleanly", code)


def viewable_windows(pid):
    return [w for w in h.windows_of_pid(pid) if h.map_state(w) == "IsViewable"]


def answer_dialog(title, key):
    """Presses a key in the dialog titled `title` once it is up and has the keyboard focus."""
    dialog = h.wait_window(title, timeout=20)
    if dialog is None:
        return False
    # No window manager here: give the dialog the keyboard focus ourselves.
    h.focus(dialog)
    h.key(key)
    return True


def services_run(exe, sandbox, check):
    """The desktop services behind the plugins: clipboard, dialogs, notifications, opener,
    placement, hot keys, tray, browsing data."""
    handlers = h.SchemeHandlers(sandbox, ("https",))
    daemon = sandbox.own(h.NotificationDaemon(sandbox))
    check(daemon.ready, "the notification daemon is on the session bus")

    probe = Probe(exe, sandbox, "third")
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
        h.wait_until(lambda: "from a visitor" in daemon.calls(), 10, what="the notice in the daemon's log")
        logged = daemon.calls()
        check("Notify" in logged and "New message" in logged and "from a visitor" in logged,
              "a notification reaches the notification daemon with title and body", logged[-300:])
        notices = daemon.notices()
        notice = notices[-1] if notices else {}
        check("default" in notice.get("actions", {}) and notice.get("hints", {}).get("image-path") == IDENTIFIER,
              "the notice carries the default action and the icon named after the application", notice)
        if notice:
            daemon.click(notice["id"])
        clicked = probe.wait_for(lambda l: l.get("kind") == "notice_clicked", 20)
        check(clicked and clicked["main_thread"], "a click on the notice reaches the host on the main thread", clicked)

        target = "https://example.test/a b?q=1&x='$(touch /tmp/pwned)'"
        probe.send("open " + target)
        done = probe.wait_for(lambda l: l.get("command") == "open")
        got = h.wait_until(lambda: handlers.opened("https"), 10, what="the address at the https handler")
        check(done and done["ok"] and got == [target] and not os.path.exists("/tmp/pwned"),
              "an address goes to the default handler as one argument, never through a shell", (done, got))

        out = sandbox.path("out")
        os.makedirs(out)
        probe.send("save " + os.path.join(out, "report.txt"))
        answer_dialog("Save File", "Return")
        chosen = probe.wait_for(lambda l: l.get("kind") == "dialog", 20)
        check(chosen and chosen["path"] == os.path.join(out, "report.txt"),
              "the save dialog offers the default name in the default folder", chosen)
        with open(os.path.join(out, "report.txt"), "w") as f:
            f.write("old")
        probe.send("save " + os.path.join(out, "report.txt"))
        answer_dialog("Save File", "Return")
        # The question over the dialog: the probe's window, the dialog and the question.
        asked = h.wait_until(lambda: len(viewable_windows(probe.proc.pid)) == 3, 10, what="the overwrite question")
        early = probe.wait_for(lambda l: l.get("kind") == "dialog", 0)
        check(asked and early is None, "saving over an existing file asks first", early)
        h.key("Escape")  # keep the old file (the question has the focus)
        h.wait_until(lambda: len(viewable_windows(probe.proc.pid)) == 2, 10, what="the question gone")
        answer_dialog("Save File", "Escape")  # and cancel the dialog
        cancelled = probe.wait_for(lambda l: l.get("kind") == "dialog", 10)
        check(cancelled and cancelled["ok"] and cancelled["path"] is None, "a cancelled save gives no path", cancelled)

        for key, expected in (("Escape", False), ("Return", True)):
            probe.send("confirm Leave the page?")
            answer_dialog("probe question", key)
            answer = probe.wait_for(lambda l: l.get("kind") == "dialog", 20)
            check(answer and answer["answer"] is expected, f"the confirm box answers {expected} to {key}", answer)

        probe.send("place 100 80 1300 800")
        probe.wait_for(lambda l: l.get("command") == "place")

        def placement():
            state = probe.state()
            p = state and state.get("placement")
            return p and (p["x"], p["y"], p["width"], p["height"])
        placed = h.wait_until(lambda: placement() == (100, 80, 1300, 800), 10, what="the placement read back")
        check(placed, "a placement is applied and read back", placement())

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
        item = h.TrayItem.find(probe.proc.pid, 10)
        check(done and done["ok"] and item, "a tray icon is created and its item is on the bus", done)
        if item:
            item.activate()
        click = probe.wait_for(lambda l: l.get("kind") == "tray", 10)
        check(click and click["tray"] == "probe-tray" and click["click"] and click["left"],
              "a click on the tray icon reaches the host", click)
        labels = [label for label, _ in item.entries()] if item else []
        if check("Quit" in labels, "the tray menu is on the bus", labels):
            item.click_entry(labels.index("Quit"))
            menu = probe.wait_for(lambda l: l.get("kind") == "menu", 10)
            check(menu and (menu["tray"], menu["item"]) == ("probe-tray", "quit"),
                  "a tray menu pick reaches the host with tray and item", menu)

        probe.send("clear")
        probe.wait_for(lambda l: l.get("command") == "clear")
        last = [None]

        def reloaded_empty():
            # The clear runs on after the command's answer: reload until the page sees it.
            probe.send("eval location.reload()")
            last[0] = probe.ipc("probe|report", 30)
            return last[0] and last[0]["body"].get("stored") is None
        cleared = h.wait_until(reloaded_empty, 30, 0.3, "a reloaded page without the stored token")
        check(cleared, "clearing browsing data empties local storage", last[0] and last[0]["body"].get("stored"))
    finally:
        exit_line, code = probe.quit()
    check(code == 0, "the third run ends cleanly", code)


def test(args, sandbox, check):
    first_run(args.program, sandbox, check)
    profile = os.path.join(sandbox.env["XDG_DATA_HOME"], IDENTIFIER, "webview", "data", "localstorage")
    check(os.path.isdir(profile), "the webview profile lives under the application's data folder", profile)
    second_run(args.program, sandbox, check)
    remote_run(args.program, sandbox, check)
    services_run(args.program, sandbox, check)
    if check.failed and os.path.exists(sandbox.path("probe.log")):
        with open(sandbox.path("probe.log"), errors="replace") as f:
            print("---- probe stderr ----\n" + f.read()[-4000:])


if __name__ == "__main__":
    sys.exit(h.main(test, "linux-backend"))
