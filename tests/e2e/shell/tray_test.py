"""The shipped program's tray icon, seen from outside as tray hosts see it: its properties and
menu over D-Bus, its pixels, its registration with Debian's status-notifier-watcher (also when
the watcher comes late or restarts) and its place in Debian's tray bar gtk-sni-tray-standalone;
a left click (in the bar and as Activate) and the menu's "open" bring back a hidden or
minimised window; "quit" ends the program with 0 and writes the window state.

Usage: tray_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb; openbox manages the windows)
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

AS_BUILT = [("显示主窗口", None), ("-", None), ("在线", 1), ("忙碌", 0), ("离线", 0), ("-", None), ("退出", None)]
OPEN, QUIT = 0, 6
MARK_BLUE = (0x25, 0x63, 0xEB)


def blue_spot(bar):
    """Screen coordinates of a pixel of the mark's blue in the tray bar, or None."""
    spot = h.WindowImage(bar).find(lambda rgb: all(abs(c - m) <= 8 for c, m in zip(rgb, MARK_BLUE)))
    if spot is None:
        return None
    info = h.window_info(bar)
    return info["x"] + spot[0], info["y"] + spot[1]


def test(args, sandbox, check):
    # No watcher on the bus yet.
    program, window = h.start_managed(sandbox, args.program, check)
    if window is None:
        return
    item = h.TrayItem.find(program.pid)
    if not check(item is not None, "the tray item is on the session bus without a watcher", program.stderr()[-500:]):
        return
    check(program.running() and not h.registered_tray_items(), "no watcher is no failure: the program runs on")

    check(item.prop("Id").unpack() == "main-tray", "the item's id is main-tray", item.prop("Id"))
    check(item.prop("ItemIsMenu").unpack() is False, "a left click activates the item (ItemIsMenu is false)")
    check(item.prop("Title").unpack() == "", "the item has no title", item.prop("Title"))
    check(item.prop("ToolTip").unpack()[2] == "", "and no tooltip", item.prop("ToolTip"))
    check(item.entries() == AS_BUILT, "the menu as built: open, a line, three availabilities (online checked), "
          "a line, quit", item.entries())
    kinds = [e.get("toggle-type") for e in item.layout()]
    check(kinds[2:5] == ["checkmark"] * 3 and kinds[0] is None and kinds[6] is None,
          "the availabilities are check items, open and quit plain", kinds)
    check(all(e.get("enabled", True) for e in item.layout() if e.get("type") != "separator"),
          "every entry is enabled", item.layout())
    width, height, rgba = h.unread_image(0)
    check(item.shows_image(width, height, rgba), "the icon's pixels are the image for no unread conversations",
          [(p[0], p[1]) for p in item.pixmaps()])

    watcher = sandbox.own(h.TrayWatcher(sandbox))
    check(watcher.ready, "status-notifier-watcher comes on the bus later")
    check(h.wait_until(lambda: item.name in h.registered_tray_items(), 30),
          "the item registers with the watcher that came late", h.registered_tray_items())

    host = sandbox.own(h.TrayHost(sandbox))
    bar = host.window()
    if not check(bar is not None, "Debian's tray bar opens", host.program.stderr()[-500:]):
        return
    spot = h.wait_until(lambda: blue_spot(bar), 30, 0.3)
    check(spot, "the tray bar shows the program's mark", h.window_info(bar))

    # Clicks, as the bar sends them and as any host sends them over D-Bus.
    if spot:
        check(h.close_to_hidden(window), "closing the window hides it")
        h.run(["xdotool", "mousemove", str(spot[0]), str(spot[1]), "click", "1"])
        check(h.wait_until(lambda: h.in_front(window), 20), "a left click on the icon in the bar brings it back",
              (h.map_state(window), h.active_window()))
    for what, put_away, click in [
        ("Activate", h.close_to_hidden, item.activate), ("Activate", h.minimise, item.activate),
        ('the menu\'s "open"', h.close_to_hidden, lambda: item.click_entry(OPEN)),
        ('the menu\'s "open"', h.minimise, lambda: item.click_entry(OPEN))]:
        state = "hidden" if put_away is h.close_to_hidden else "minimised"
        if not check(put_away(window), f"the window is {state}", h.net_wm_state(window)):
            continue
        click()
        check(h.wait_until(lambda: h.in_front(window), 20), f"{what} brings back the {state} window",
              (h.map_state(window), h.net_wm_state(window), h.active_window()))

    watcher.stop()
    check(h.wait_until(lambda: not h.registered_tray_items(), 10), "the watcher goes away")
    watcher = sandbox.own(h.TrayWatcher(sandbox, "watcher-again"))
    check(h.wait_until(lambda: item.name in h.registered_tray_items(), 30),
          "a restarted watcher gets the item again", h.registered_tray_items())

    state_file = os.path.join(sandbox.env["XDG_CONFIG_HOME"], h.IDENTIFIER, ".window-state.json")
    check(not os.path.exists(state_file), "no window state is written before the quit")
    item.click_entry(QUIT)
    code = program.wait(20)
    check(code == 0, 'the menu\'s "quit" ends the program with 0', code)
    try:
        with open(state_file) as f:
            main = json.load(f).get("main", {})
    except (OSError, ValueError) as error:
        main = {"error": str(error)}
    check((main.get("width"), main.get("height"), main.get("visible")) == (1440, 900, True),
          "the quit writes the window state of main", main)
    check(h.wait_until(lambda: not item.on_bus(), 10), "the tray item leaves the bus")
    check(h.wait_until(lambda: item.name not in h.registered_tray_items(), 10), "and the watcher's list",
          h.registered_tray_items())
    check(h.wait_until(lambda: blue_spot(bar) is None, 20, 0.3), "and the tray bar no longer shows the mark")


if __name__ == "__main__":
    sys.exit(h.main(test, "tray"))
