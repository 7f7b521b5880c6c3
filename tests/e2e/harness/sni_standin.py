#!/usr/bin/python3
"""A StatusNotifierWatcher and a StatusNotifierHost of the tests' own, on the session bus.

  sni_standin.py watcher --log FILE
      Owns org.kde.StatusNotifierWatcher. Items and hosts register with it and it follows
      their names on the bus; it says StatusNotifierHostRegistered and
      StatusNotifierHostUnregistered as hosts come and go, as desktop watchers do. Every answer
      to IsStatusNotifierHostRegistered is followed by a call to the asker's
      /StatusNotifierItem: the bus hands a connection the messages of one sender in order, so
      once that call is answered, the asker has handled the answer before it. Each such round
      is a line of the log, {"asked_by": ":1.7", "hosted": true, "handled": true}; the first
      line, {"ready": true}, comes once the name is owned.

  sni_standin.py host --log FILE
      Owns org.kde.StatusNotifierHost-<pid> and registers it with the watcher; logs
      {"registered": NAME} once the watcher has taken it. Leaves the bus when it ends.

Both end on SIGTERM.
"""
import argparse
import json
import os
import signal

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_XML = f"""<node><interface name="{WATCHER}">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>"""


class Log:
    def __init__(self, path):
        self.file = open(path, "a", buffering=1)

    def write(self, **entry):
        self.file.write(json.dumps(entry) + "\n")


class Watcher:
    def __init__(self, bus, log):
        self.bus, self.log = bus, log
        self.items, self.hosts, self.watches = [], [], {}
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        bus.register_object(WATCHER_PATH, info, self.on_method, self.on_property, None)
        Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                       lambda *_: log.write(ready=True), lambda *_: loop.quit())

    def emit(self, signal_name, args=None):
        self.bus.emit_signal(None, WATCHER_PATH, WATCHER, signal_name, args)

    def follow(self, name, gone):
        if name not in self.watches:
            self.watches[name] = Gio.bus_watch_name_on_connection(
                self.bus, name, Gio.BusNameWatcherFlags.NONE, None, lambda _bus, n: gone(n))

    def forget(self, name):
        Gio.bus_unwatch_name(self.watches.pop(name))

    def on_method(self, _bus, sender, _path, _interface, method, params, call):
        service = params.unpack()[0]
        # Some items give an object path on their own connection instead of a name.
        name = sender if service.startswith("/") or not service else service
        if method == "RegisterStatusNotifierItem":
            entry = name if not service.startswith("/") else sender + service
            if entry not in self.items:
                self.items.append(entry)
                self.follow(name, self.item_gone)
                self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (entry,)))
        else:
            if name not in self.hosts:
                self.hosts.append(name)
                self.follow(name, self.host_gone)
                self.emit("StatusNotifierHostRegistered")
        call.return_value(None)

    def item_gone(self, name):
        for entry in [e for e in self.items if e == name or e.startswith(name + "/")]:
            self.items.remove(entry)
            self.emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (entry,)))
        self.forget(name)

    def host_gone(self, name):
        self.hosts.remove(name)
        self.forget(name)
        self.emit("StatusNotifierHostUnregistered")

    def on_property(self, _bus, sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        hosted = bool(self.hosts)
        # Queued behind the answer, which GDBus sends once this returns.
        GLib.idle_add(self.confirm, sender, hosted)
        return GLib.Variant("b", hosted)

    def confirm(self, asker, hosted):
        def done(bus, result):
            try:
                bus.call_finish(result)
                handled = True
            except GLib.Error:
                handled = False
            self.log.write(asked_by=asker, hosted=hosted, handled=handled)
        self.bus.call(asker, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Id")), None, Gio.DBusCallFlags.NONE,
                      10000, None, done)
        return GLib.SOURCE_REMOVE


def host(bus, log):
    name = f"org.kde.StatusNotifierHost-{os.getpid()}"

    def registered(bus, result):
        bus.call_finish(result)
        log.write(registered=name)

    def owned(*_):
        bus.call(WATCHER, WATCHER_PATH, WATCHER, "RegisterStatusNotifierHost", GLib.Variant("(s)", (name,)), None,
                 Gio.DBusCallFlags.NONE, 10000, None, registered)
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, owned, lambda *_: loop.quit())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("role", choices=["watcher", "host"])
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    keep = Watcher(connection, Log(args.log)) if args.role == "watcher" else host(connection, Log(args.log))
    loop.run()
