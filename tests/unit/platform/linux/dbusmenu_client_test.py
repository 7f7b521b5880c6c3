#!/usr/bin/python3
"""The tray's menu as libdbusmenu's own client (what many panels build their menus with) sees it.

Runs tray_probe on a private session bus (start under dbus-run-session), reads the menu through
Dbusmenu.Client, clicks items through it and watches an update arrive.
Usage: dbusmenu_client_test.py <tray_probe>
"""
import subprocess
import sys
import threading

import gi

gi.require_version("Dbusmenu", "0.4")
from gi.repository import Dbusmenu, GLib  # noqa: E402

TIMEOUT_S = 10


def spin_until(cond, what):
    ctx = GLib.MainContext.default()
    deadline = GLib.get_monotonic_time() + TIMEOUT_S * 1_000_000
    while not cond():
        if GLib.get_monotonic_time() > deadline:
            raise AssertionError("timed out waiting for " + what())
        ctx.iteration(False) or GLib.usleep(2000)


def rows(client):
    root = client.get_root()
    if root is None:
        return []
    out = []
    for item in root.get_children():
        kind = item.property_get("type") or "standard"
        out.append((
            kind,
            item.property_get("label") or "",
            item.property_get("toggle-type") or "",
            item.property_get_int("toggle-state") if item.property_exist("toggle-state") else -1,
            None if kind == "separator" else item.property_get_bool("enabled"),
        ))
    return out


def main():
    probe = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    lines = []
    threading.Thread(target=lambda: [lines.append(l.strip()) for l in probe.stdout], daemon=True).start()
    spin_until(lambda: lines, lambda: "the probe's bus name")
    kind, name = lines.pop(0).split(" ", 1)
    assert kind == "name", kind

    client = Dbusmenu.Client.new(name, "/MenuBar")
    # The client fills in the items' properties after the layout arrives: wait for all of them.
    expected = [
        ("standard", "显示主窗口", "", -1, True),
        ("separator", "", "", -1, None),
        ("standard", "在线", "checkmark", 1, True),
        ("standard", "忙碌", "checkmark", 0, True),
        ("standard", "离线", "checkmark", 0, True),
        ("separator", "", "", -1, None),
        ("standard", "退出", "", -1, True),
    ]
    spin_until(lambda: rows(client) == expected, lambda: "the menu layout, have %r" % rows(client))

    children = client.get_root().get_children()
    for position, pick in ((3, "menu avail-1"), (6, "menu quit"), (0, "menu open")):
        children[position].handle_event("clicked", GLib.Variant("i", 0), 0)
        spin_until(lambda: lines, lambda: pick)
        got = lines.pop(0)
        assert got == pick, (got, pick)

    probe.stdin.write("update\n")
    probe.stdin.flush()
    updated = list(expected)
    updated[0] = ("standard", "Show window", "", -1, True)
    updated[2] = ("standard", "在线", "checkmark", 0, True)
    updated[3] = ("standard", "忙碌", "checkmark", 1, True)
    spin_until(lambda: rows(client) == updated, lambda: "the updated layout, have %r" % rows(client))

    probe.stdin.close()
    assert probe.wait(timeout=TIMEOUT_S) == 0
    print("ok")


if __name__ == "__main__":
    main()
