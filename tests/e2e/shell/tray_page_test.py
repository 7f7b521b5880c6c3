"""What the page tells the shipped program's tray, through the real web client signed in at
the stand-in service: the unread count's badge, the availability marks from the service's
presence frames, the labels of the ten languages picked in the page, and a pick in the tray's
menu that the page stores on the service and that the service's answer corrects.

Usage: tray_page_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows). The
page is driven as a user drives it, by keyboard; the tray is read over D-Bus as hosts read it.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

# The five labels (open, online, busy, offline, quit) of each language, with their lengths in
# UTF-8 bytes as a guard against a slip in this table; in the order of the page's picker.
LABELS = [
    ("zh-CN", [("显示主窗口", 15), ("在线", 6), ("忙碌", 6), ("离线", 6), ("退出", 6)]),
    ("zh-TW", [("顯示主視窗", 15), ("線上", 6), ("忙碌", 6), ("離線", 6), ("結束", 6)]),
    ("en", [("Show window", 11), ("Online", 6), ("Busy", 4), ("Offline", 7), ("Quit", 4)]),
    ("ar", [("إظهار النافذة", 25), ("متصل", 8), ("مشغول", 10), ("غير متصل", 15), ("خروج", 8)]),
    ("es", [("Mostrar ventana", 15), ("En línea", 9), ("Ocupado", 7), ("Desconectado", 12), ("Salir", 5)]),
    ("ja", [("ウィンドウを表示", 24), ("オンライン", 15), ("取り込み中", 15), ("オフライン", 15), ("終了", 6)]),
    ("ko", [("창 표시", 10), ("온라인", 9), ("다른 용무 중", 17), ("오프라인", 12), ("종료", 6)]),
    ("ru", [("Показать окно", 25), ("В сети", 11), ("Занят", 10), ("Не в сети", 16), ("Выход", 10)]),
    ("fr", [("Afficher la fenêtre", 20), ("En ligne", 8), ("Occupé", 7), ("Hors ligne", 10), ("Quitter", 7)]),
    ("de", [("Fenster anzeigen", 16), ("Online", 6), ("Beschäftigt", 12), ("Offline", 7), ("Beenden", 7)]),
]
ONLINE, BUSY, OFFLINE = 2, 3, 4  # positions in the menu
AGENT_ID = 7  # the stand-in service's agent


def labels(item):
    return [label for label, _ in item.entries() if label != "-"]


def marks(item):
    return [state for _, state in item.entries()[ONLINE:OFFLINE + 1]]


def test(args, sandbox, check):
    for code, texts in LABELS:
        check(all(len(t.encode()) == n for t, n in texts), f"(the table's {code} labels have their byte lengths)")
    service = sandbox.own(h.StandInService(sandbox))
    service.control("state", {"unread": 3, "availability": 0})
    program, window = h.start_signed_in(sandbox, args.program, check, service)
    if window is None:
        return
    item = h.TrayItem.find(program.pid)
    if not check(item is not None, "the tray item is on the bus"):
        return
    check(h.wait_until(lambda: item.shows_image(*h.unread_image(3)), 30),
          "the workspace reports the service's unread count: the badge 3", item.full_size_pixmap()[:2])

    # A conversation change makes the page read the count again.
    for count in [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 123, 0, 99999]:
        service.control("state", {"unread": count})
        service.control("push", {"t": "conv.update", "d": {}})
        image = h.unread_image(count)
        what = "no badge" if count == 0 else f"the badge {count}" if count < 10 else "the badge 9+"
        check(h.wait_until(lambda: item.shows_image(*image), 20), f"{count} unread conversations show {what}")

    # The service's presence frames for the agent; a code outside 0 to 2 checks nothing. Hosts
    # hear of a moved mark as changed properties of the same items, not as a new layout.
    zh_cn = [t for t, _ in LABELS[0][1]]
    ids = [e["id"] for e in item.layout()]
    for state, wanted in [(1, [0, 1, 0]), (2, [0, 0, 1]), (3, [0, 0, 0]), (0, [1, 0, 0])]:
        signals = item.menu_signals()
        service.control("push", {"t": "presence", "d": {"subject_kind": 0, "subject_id": AGENT_ID, "state": state}})
        check(h.wait_until(lambda: marks(item) == wanted, 20), f"availability {state} checks {wanted}", marks(item))
        check(labels(item) == zh_cn, f"availability {state} leaves the labels as they were", labels(item))
        sent = h.wait_until(lambda: signals.received(), 10) or []
        changed = {entry_id for member, args in sent if member == "ItemsPropertiesUpdated"
                   for entry_id, props in args[0] if "toggle-state" in props}
        check("LayoutUpdated" not in signals.members() and changed and changed <= set(ids[ONLINE:OFFLINE + 1]),
              f"availability {state} is sent as new toggle-states of the marks, with no new layout", sent)
        check([e["id"] for e in item.layout()] == ids, f"availability {state} keeps the entries' ids")
        signals.close()

    # The picker in the workspace's top bar: the third control from the page's start (after the
    # two side links). Each Down picks the next language, Home the first.
    h.key("Tab", "Tab", "Tab")
    for code, texts in LABELS[1:] + [LABELS[0]]:
        h.key("Home" if code == "zh-CN" else "Down")
        wanted = [t for t, _ in texts]
        check(h.wait_until(lambda: labels(item) == wanted, 20), f"the page in {code} relabels the five entries",
              labels(item))
        check(marks(item) == [1, 0, 0], f"{code} leaves the marks as they were", marks(item))

    # A pick in the menu: marked at once, before the service has answered the page's PUT.
    service.control("fault", {"path": "/api/agent/availability", "method": "PUT", "delay": 6})
    service.control("log", method="DELETE")
    item.click_entry(BUSY)
    answered = [e for e in service.control("log?path=/api/agent/availability")["items"] if e["method"] == "PUT"]
    check(marks(item) == [0, 1, 0] and not answered, '"忙碌" is checked at once, before the service answers',
          (marks(item), answered))
    check(h.wait_until(lambda: service.control("state")["availability"] == 1, 20),
          "the page stores the pick on the service", service.control("state")["availability"])
    check(marks(item) == [0, 1, 0], "and the mark stays", marks(item))

    # A PUT that fails: the page reads what the service holds, and the marks follow it.
    service.control("state", {"availability": 2})
    service.control("fault", {"path": "/api/agent/availability", "method": "PUT", "delay": 4, "status": 500})
    item.click_entry(ONLINE)
    check(marks(item) == [1, 0, 0], '"在线" is checked at once', marks(item))
    check(h.wait_until(lambda: marks(item) == [0, 0, 1], 20),
          "after a failed PUT the page reports what the service holds: offline", marks(item))
    check(service.control("state")["availability"] == 2, "the service kept its value")
    check(program.running(), "the program runs on", program.wait(0))
    program.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "tray-page"))
