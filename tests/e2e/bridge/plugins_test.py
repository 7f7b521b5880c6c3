"""The plugins the web client uses, end to end in the real page with the desktop behind them:
links handed to the system's browser, the save dialog and the file write, the clipboard,
notifications and start at login.

Usage: plugins_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb; no window manager, so the window
sits at 0,0)

The desktop is made observable in the sandbox: each URI scheme's default application writes
the address it got to a file, python3-dbusmock plays the notification daemon, and the
clipboard is read back with xclip.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

V = "window.__VESSEL__"

# A link laid over the page's top left corner, so that a real click lands on it.
PLACE_LINK = """(() => {
  document.getElementById('probe-link')?.remove();
  const a = document.createElement('a');
  a.id = 'probe-link';
  a.href = %s;
  %s
  a.textContent = 'probe link';
  a.style.cssText = 'position:fixed;left:0;top:0;width:400px;height:120px;z-index:99999;display:block;background:#fc0';
  document.body.appendChild(a);
  return location.href;
})()"""

# (what, address, target, keys held, the scheme whose handler should get it, or None)
LINKS = [
    ("a _blank link to an https address", "https://example.test/docs?q=1&x=a%20b", "_blank", None, "https"),
    ("a Ctrl+click on a link to an http address", "http://example.test/plain", None, "ctrl", "http"),
    ("a _blank link to a mailto: address", "mailto:someone@example.test", "_blank", None, None),
    ("a _blank link to a tel: address", "tel:+15551234", "_blank", None, None),
]


def click_link(probe, window, href, target, held):
    where = probe.value(PLACE_LINK % (json.dumps(href), f"a.target = {json.dumps(target)};" if target else ""))
    if held:
        h.run(["xdotool", "keydown", held], 5)
    h.click_at(window, 200, 60)
    if held:
        h.run(["xdotool", "keyup", held], 5)
    return where


def links(probe, window, sandbox, check):
    handlers = h.SchemeHandlers(sandbox)
    for what, href, target, held, scheme in LINKS:
        before = probe.value("location.href")
        click_link(probe, window, href, target, held)
        if scheme:
            opened = h.wait_until(lambda: handlers.opened(scheme), 10)
            check(opened == [href], f"{what} goes to the default {scheme} handler", opened)
        else:
            time.sleep(2.0)  # nothing opened within two seconds is the behaviour under test
            check(not any(handlers.opened(s) for s in handlers.files), f"{what} opens nothing",
                  {s: handlers.opened(s) for s in handlers.files})
        check(probe.value("location.href") == before, f"{what}: the page stays where it was")
        for s in handlers.files:
            if os.path.exists(handlers.files[s]):
                os.remove(handlers.files[s])
    probe.eval("document.getElementById('probe-link')?.remove()")
    check(h.find_windows() == [window], "no window of the program's own opened for the links", h.find_windows())

    # The web client's openUrl goes straight to the opener: its answers as the page sees them.
    refused = probe.report(f"{V}.opener.openUrl('mailto:someone@example.test')")
    check(refused.get("error") == "Not allowed to open url mailto:someone@example.test",
          "openUrl of a mailto: address is refused with the opener's text", refused)
    opened = probe.report(f"{V}.opener.openUrl('https://example.test/invoice.pdf')")
    check("error" not in opened and h.wait_until(lambda: handlers.opened("https"), 10) ==
          ["https://example.test/invoice.pdf"], "openUrl of an https address opens it", opened)


def answer_save_dialog(typed):
    """Accepts the save dialog, after typing a full path into its name field when given one."""
    dialog = h.wait_window("Save File", timeout=20)
    if dialog is None or not h.focus(dialog):
        return False
    if typed:
        h.key("ctrl+a")
        h.type_text(typed)
    h.key("Return")
    return True


def save_file(probe, sandbox, check):
    # A folder outside the five the file-system scope allows: only the dialog's choice admits it.
    folder = sandbox.path("elsewhere")
    os.makedirs(folder)
    content = "saved bytes ✓\n"
    # (how the user picks, the page's suggested name, what the user types, the file that results)
    cases = [
        ("a path typed into the dialog", "report.txt", os.path.join(folder, "typed report.txt"), None),
        ("the suggested path accepted", os.path.join(folder, "报告 1.txt"), None, os.path.join(folder, "报告 1.txt")),
    ]
    for how, suggested, typed, expected in cases:
        expected = expected or typed
        flow = (f"(async () => {{ const path = await {V}.dialog.save({{defaultPath: {json.dumps(suggested)}}}); "
                f"if (!path) return null; "
                f"await {V}.fs.writeFile(path, new TextEncoder().encode({json.dumps(content)})); return path; }})()")
        seq = probe.start_report(flow)
        check(answer_save_dialog(typed), f"{how}: the save dialog opens")
        result = probe.result(seq, 30)
        check(result.get("value") == expected, f"{how}: the dialog gives that path to the page", result)
        written = open(expected, encoding="utf-8").read() if os.path.exists(expected) else None
        check(written == content, f"{how}: the file holds the page's bytes", written)

    sibling = os.path.join(folder, "not chosen.txt")
    refused = probe.report(f"{V}.fs.writeFile({json.dumps(sibling)}, new Uint8Array([1, 2, 3]))")
    check(refused.get("error") == f"forbidden path: {sibling}" and not os.path.exists(sibling),
          "a write beside them that no dialog chose is refused", refused)

    seq = probe.start_report(f"{V}.dialog.save({{defaultPath: 'report.txt'}})")
    dialog = h.wait_window("Save File", timeout=20)
    if dialog:
        h.focus(dialog)
    h.key("Escape")
    result = probe.result(seq, 20)
    check(dialog and result == {"seq": seq, "value": None}, "a cancelled save dialog gives no path", result)


def clipboard(probe, check):
    text = "copied ✓ 已复制"
    result = probe.report(f"{V}.clipboardManager.writeText({json.dumps(text)})")
    got = h.wait_until(lambda: h.clipboard_text() == text, 10)
    check("error" not in result and got, "copyText puts the text on the clipboard", (result, h.clipboard_text()))


def notifications(probe, daemon, check):
    granted = probe.value(f"{V}.notification.isPermissionGranted()")
    check(granted is True, "notifications are permitted", granted)
    # Through the plugin, and through the page's replaced Notification interface.
    sends = [
        ("the plugin", f"{V}.notification.sendNotification({{title: 'New message', body: 'Hello from Lena'}})",
         "New message", "Hello from Lena"),
        ("the page's Notification", "new Notification('Second notice', {body: 'Body 2 ✓'}) && true",
         "Second notice", "Body 2 ✓"),
    ]
    for how, script, title, body in sends:
        result = probe.report(script)
        logged = h.wait_until(lambda: title in daemon.calls() and body in daemon.calls() and daemon.calls(), 10)
        check("error" not in result and logged and "Notify" in logged,
              f"a notice sent through {how} reaches the notification daemon with title and body",
              (result, daemon.calls()[-400:]))


def autostart(probe, sandbox, check, program):
    entry = os.path.join(sandbox.autostart_dir, "veltar.desktop")
    check(probe.value(f"{V}.autostart.isEnabled()") is False and not os.path.exists(entry),
          "start at login is off on a fresh profile")
    result = probe.report(f"{V}.autostart.enable()")
    check("error" not in result and os.path.exists(entry), "enabling it writes the autostart entry", result)
    text = open(entry).read() if os.path.exists(entry) else ""
    exec_line = next((line for line in text.splitlines() if line.startswith("Exec=")), "")
    check(program in exec_line, "the entry starts the running executable", text)
    check(probe.value(f"{V}.autostart.isEnabled()") is True, "it reads back as on")
    result = probe.report(f"{V}.autostart.disable()")
    check("error" not in result and not os.path.exists(entry), "disabling it removes the entry", result)
    check(probe.value(f"{V}.autostart.isEnabled()") is False, "it reads back as off")


def test(args, sandbox, check):
    daemon = sandbox.own(h.NotificationDaemon(sandbox))
    check(daemon.ready, "the notification daemon is on the session bus")
    probe = h.Probe(sandbox, args.program).connect()
    window = h.wait_window(timeout=60, pid=probe.pid)
    if not check(window is not None and h.page_ready(probe), "the web client boots in the probe's window"):
        return
    links(probe, window, sandbox, check)
    save_file(probe, sandbox, check)
    clipboard(probe, check)
    notifications(probe, daemon, check)
    autostart(probe, sandbox, check, args.program)
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "plugins"))
