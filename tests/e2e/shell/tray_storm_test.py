"""The shipped program's tray menu under a storm of ids from another client on the session bus:
each dbusmenu group call naming the menu's own ids 200,000 times (and ids the menu does not
have) is answered as if each id were named once, clicks repeated 200,000 times in one call
pick each item once, and afterwards the shell's resident memory is back within 50 MB of where
it was.

Usage: tray_storm_test.py --program build/<preset>/src/main/veltar
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

STORM = 200_000
MARGIN_KB = 50 * 1024
ONLINE, BUSY = 2, 3  # the menu's positions of avail-0 and avail-1


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def settled_rss(pid, timeout=90):
    """The resident size once three readings a second apart lie within 4 MB: the page has
    loaded and the shell is idle."""
    readings = []

    def steady():
        readings.append(rss_kb(pid))
        last = readings[-3:]
        return last[-1] if len(last) == 3 and max(last) - min(last) <= 4096 else None
    return h.wait_until(steady, timeout, 1.0, "a steady resident size")


def test(args, sandbox, check):
    from gi.repository import GLib
    program, window = h.start_with_window(sandbox, args.program, check)
    if window is None:
        return
    item = h.TrayItem.find(program.pid)
    if not check(item is not None, "the tray item is on the session bus", program.stderr()[-500:]):
        return
    layout = item.layout()
    ids = [0] + [entry["id"] for entry in layout]
    unknown = [max(ids) + 1000, -7]
    storm = (ids + unknown) * (STORM // (len(ids) + len(unknown)) + 1)
    storm = storm[:STORM]
    path = item.menu_path()

    def call(method, signature, value, reply):
        return h.bus_call(item.bus, item.name, path, item.MENU_INTERFACE, method, GLib.Variant(signature, value),
                          reply, 120_000).unpack()

    baseline = settled_rss(program.pid)
    if not check(baseline, "the shell's resident size settles after the start"):
        return
    print(f"     (resident before the storms: {baseline // 1024} MB)")

    def back_within_margin(what):
        after = h.wait_until(lambda: (lambda r: r if r - baseline <= MARGIN_KB else None)(rss_kb(program.pid)), 30,
                             0.5, "the resident size back near where it was")
        check(after, f"{what}: the shell's resident size is back within 50 MB of where it was",
              f"{baseline // 1024} MB before, {rss_kb(program.pid) // 1024} MB after")

    answer = call("GetGroupProperties", "(aias)", (storm, []), "(a(ia{sv}))")[0]
    check(sorted(entry[0] for entry in answer) == sorted(ids),
          f"GetGroupProperties with {STORM:,} ids answers each of the menu's ids once and skips the unknown",
          [entry[0] for entry in answer][:20])
    back_within_margin("GetGroupProperties")

    updates, errors = call("AboutToShowGroup", "(ai)", (storm,), "(aiai)")
    check(updates == [] and sorted(errors) == sorted(unknown),
          "AboutToShowGroup reports each unknown id once", (updates[:10], errors[:10]))
    back_within_margin("AboutToShowGroup")

    # Clicks on 在线 and 忙碌 in turn: picked once each, in that order, the marks move once (在线
    # is checked already); picked each time, they would move back and forth 200,000 times.
    online, busy = layout[ONLINE]["id"], layout[BUSY]["id"]
    click = lambda i: (i, "clicked", GLib.Variant("i", 0), 0)  # noqa: E731
    events = [click(online), click(busy)] * ((STORM - 1) // 2) + [click(unknown[0])]
    signals = item.menu_signals()
    errors = call("EventGroup", "(a(isvu))", (events,), "(ai)")[0]
    check(errors == [unknown[0]], "EventGroup reports the unknown id once", errors[:10])
    marks = h.wait_until(lambda: (lambda e: e if e[2:5] == [("在线", 0), ("忙碌", 1), ("离线", 0)] else None)(
        item.entries()), 20)
    check(marks, f"{len(events) - 1:,} clicks on 在线 and 忙碌 in turn leave 忙碌 checked", item.entries())
    moves = [m for m in signals.members() if m == "ItemsPropertiesUpdated"]
    check(1 <= len(moves) <= 2, "the marks move as for one click on each", f"{len(moves)} changes")
    signals.close()
    back_within_margin("EventGroup")

    check(program.running(), "the program is still running")
    check(item.entries()[0] == ("显示主窗口", None), "and its menu still answers", item.entries())
    program.terminate()


if __name__ == "__main__":
    sys.exit(h.main(test, "tray-storm"))
