"""A click on a desktop notice opens the program: signed in as the agent against the stand-in
service, with openbox and a notification daemon on the private bus, a visitor's message that
arrives while the window is hidden, minimised or behind another program raises a notice with
the default action and the program's icon; the daemon reports a click on it, and the window
comes forward with the focus and the notice's conversation open.

Usage: notice_click_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

SHORTCUT = "ctrl+shift+k"

# The open conversation as the page shows it: the pane's title and its message bubbles.
OPEN_CONVERSATION = """(() => ({hash: location.hash,
  title: (document.querySelector('.vt-ws__title') || {}).textContent || '',
  bubbles: [...document.querySelectorAll('.vt-msg__bubble')].map((e) => e.textContent)}))()"""


def open_conversation(probe, conversation, text):
    """What the page shows once it has opened `conversation` with `text` in it, else None."""
    shown = probe.value(OPEN_CONVERSATION) or {}
    return shown if f"c={conversation}" in shown.get("hash", "") and text in shown.get("bubbles", []) else None


def hide_by_shortcut(window, client):
    h.key(SHORTCUT)
    return h.wait_map_state(window, "IsUnMapped")


def minimise(window, client):
    return h.minimise(window)


def behind_another_window(window, client):
    other = client.open_window("another program")
    h.activate_window(other)
    return h.wait_until(lambda: h.active_window() == other, 10) is not None


def test(args, sandbox, check):
    daemon = sandbox.own(h.NotificationDaemon(sandbox))
    if not check(daemon.ready, "the notification daemon is on the session bus"):
        return
    wm = sandbox.own(h.WindowManager(sandbox))
    if not check(wm.ready, "openbox manages the display"):
        return
    service = sandbox.own(h.StandInService(sandbox))
    probe = h.probe_signing_in(sandbox, args.program, service, check)
    if not probe:
        return
    signed_in = h.wait_until(lambda: service.control("sockets?min=1&timeout=5")["count"] >= 1, 40)
    if not check(signed_in, "signing in opens the agent workspace and its live channel", probe.value("location.hash")):
        return
    window = h.wait_window(pid=probe.pid)
    if not check(window and h.wait_until(lambda: h.in_front(window), 20), "the window is in front", window):
        return
    client = sandbox.own(h.XClient())
    title = h.catalogue()["ws.newMsgTitle"]

    # (how the user left the window, the conversation the visitor writes in)
    cases = [("hidden by the shortcut", hide_by_shortcut, 2),
             ("minimised", minimise, 1),
             ("behind another program", behind_another_window, 2)]
    for number, (where, leave, conversation) in enumerate(cases, start=1):
        if not check(leave(window, client), f"{where}: the window is left so"):
            return
        check(h.wait_until(lambda: probe.value("document.hasFocus()") is False, 10),
              f"{where}: the page has lost the focus")

        # The service has the message, and pushes it as it arrives.
        text = f"Message {number} for the agent, in conversation {conversation}"
        state = service.control("state")
        message = {"id": 900 + number, "sender_kind": 0, "content": text, "content_type": 0,
                   "created_at": "2024-05-01T10:00:00Z"}
        state["messages"][str(conversation)].append(message)
        service.control("state", {"messages": state["messages"]})
        service.control("push", {"t": "msg.new", "d": dict(message, conversation_id=conversation)})

        notices = daemon.wait_notices(number)
        if not check(notices, f"{where}: the new message raises a notice", daemon.calls()[-500:]):
            return
        notice = notices[-1]
        check((notice["summary"], notice["body"]) == (title, text),
              f"{where}: the notice has the page's title and the message's text", notice)
        check("default" in notice["actions"], f"{where}: the notice carries the default action", notice["actions"])
        check(notice["hints"].get("image-path") == h.IDENTIFIER and notice["hints"].get("desktop-entry") == h.IDENTIFIER,
              f"{where}: the notice names the program's icon and desktop entry", notice["hints"])
        check(not h.in_front(window) and f"c={conversation}" not in probe.value("location.hash"),
              f"{where}: until it is clicked the window stays where it was", probe.value("location.hash"))

        daemon.click(notice["id"])
        check(h.wait_until(lambda: h.in_front(window), 20),
              f"{where}: a click on the notice brings the window in front with the focus",
              (h.map_state(window), h.net_wm_state(window), h.active_window(), window))
        check(h.wait_until(lambda: open_conversation(probe, conversation, text), 20),
              f"{where}: the page opens the notice's conversation with the new message", probe.value(OPEN_CONVERSATION))
    check(probe.running(), "the program runs on", probe.wait(0))
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "notice-click"))
