"""What the page tells the shipped program's tray, through the real web client signed in at
the stand-in service: the unread count's badge (also as Debian's tray bar shows it at a panel's
size, with screenshots of it left in the build folder), the availability marks from the
service's presence frames, the labels of the ten languages picked in the page, and a pick in
the tray's menu that the page stores on the service and that the service's answer corrects.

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

# Debian's tray bar at a common panel height, painted a dark grey, as the icon is shown there.
PANEL_SIZE, PANEL = 22, (0x30, 0x30, 0x30)
MARK_BLUE, BADGE_RED = (0x25, 0x63, 0xEB), (0xEF, 0x44, 0x44)


def near(rgb, wanted, tolerance=40):
    return all(abs(c - w) <= tolerance for c, w in zip(rgb, wanted))


def box(pixels):
    """(x0, y0, x1, y1) of the given (x, y) pixels, or None for none."""
    if not pixels:
        return None
    xs, ys = [x for x, _ in pixels], [y for _, y in pixels]
    return min(xs), min(ys), max(xs), max(ys)


def icon_in_panel(bar):
    """The program's icon as the bar shows it: {(x, y): (r, g, b)} of the pixels the icon
    paints, relative to the icon's box (all that is not the panel's grey), or None."""
    image = h.WindowImage(bar)
    painted = {(x, y): image.pixel(x, y) for y in range(image.height) for x in range(min(image.width, 200))
               if image.pixel(x, y) != PANEL}
    found = box(list(painted))
    if found is None:
        return None
    x0, y0, x1, y1 = found
    return {"box": found, "pixels": {(x - x0, y - y0): rgb for (x, y), rgb in painted.items()},
            "width": x1 - x0 + 1, "height": y1 - y0 + 1}


def check_panel_icon(check, bar, what, artefact, unlike=None):
    """The badge as a user sees it in the panel: the blue mark fills the icon's square, the
    panel shows through its corners, a red badge at the upper right carries a white count.
    Waits for a badge that looks unlike `unlike` (the pixels of an earlier one); returns the
    pixels."""
    def shown():
        icon = icon_in_panel(bar)
        badge = icon and any(near(rgb, BADGE_RED) for rgb in icon["pixels"].values())
        return icon if badge and icon["pixels"] != unlike else None
    icon = h.wait_until(shown, 30, 0.3)
    if not check(icon, f"the tray bar shows the icon with {what}", icon_in_panel(bar)):
        return None
    x0, y0, x1, y1 = icon["box"]
    h.screenshot(h.artefact(artefact), bar, (max(0, x0 - 4), 0, x1 - x0 + 9, h.window_info(bar)["height"]))
    w, ht, pixels = icon["width"], icon["height"], icon["pixels"]
    check(PANEL_SIZE - 2 <= w <= PANEL_SIZE and PANEL_SIZE - 2 <= ht <= PANEL_SIZE,
          f"{what}: the icon is drawn at the panel's size (see {artefact})", (w, ht))
    corners = [(0, 0), (w - 1, 0), (0, ht - 1), (w - 1, ht - 1)]
    check(all(c not in pixels for c in corners), f"{what}: the panel shows through the icon's corners",
          [pixels.get(c) for c in corners])
    blue = box([p for p, rgb in pixels.items() if near(rgb, MARK_BLUE)])
    check(blue and blue[2] - blue[0] + 1 >= 0.9 * w and blue[3] - blue[1] + 1 >= 0.9 * ht,
          f"{what}: the blue mark fills the icon each way", (blue, w, ht))
    red = box([p for p, rgb in pixels.items() if near(rgb, BADGE_RED)])
    check(red[2] - red[0] + 1 >= 0.45 * w and (red[0] + red[2]) / 2 > w / 2 and (red[1] + red[3]) / 2 < ht / 2,
          f"{what}: a red badge almost half the icon across sits at its upper right", (red, w, ht))
    cx, cy, r = (red[0] + red[2] + 1) / 2, (red[1] + red[3] + 1) / 2, (red[2] - red[0] + 1) / 2 - 1
    count = [(x, y) for (x, y), rgb in pixels.items()
             if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 < r * r and min(rgb) >= 200]
    check(len(count) >= 8, f"{what}: the badge carries a white count", len(count))
    return pixels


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

    # In a real panel.
    sandbox.own(h.TrayWatcher(sandbox))
    host = sandbox.own(h.TrayHost(sandbox, size=PANEL_SIZE, colour="#%02x%02x%02x" % PANEL))
    bar = host.window()
    if not check(bar is not None, "Debian's tray bar opens", host.program.stderr()[-500:]):
        return
    three = check_panel_icon(check, bar, "the badge 3", "tray-host-badge-3.png")

    # A conversation change makes the page read the count again.
    for count in [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 123, 0, 99999]:
        service.control("state", {"unread": count})
        service.control("push", {"t": "conv.update", "d": {}})
        image = h.unread_image(count)
        what = "no badge" if count == 0 else f"the badge {count}" if count < 10 else "the badge 9+"
        check(h.wait_until(lambda: item.shows_image(*image), 20), f"{count} unread conversations show {what}")
    # The last count was 99999: the panel follows the item to the badge 9+.
    check_panel_icon(check, bar, "the badge 9+", "tray-host-badge-9-plus.png", unlike=three)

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
