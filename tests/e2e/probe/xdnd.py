"""A minimal XDND drag source: drops files on a window as a file manager would."""
import time
import urllib.parse

from Xlib import X, Xatom, display
from Xlib.protocol import event as xevent

XDND_VERSION = 5


class DropResult:
    def __init__(self, accepted, finished):
        self.accepted = accepted
        self.finished = finished


def drop_files(window_id, root_x, root_y, paths, timeout=10.0, settle_seconds=1.0):
    """Drags `paths` to (root_x, root_y) over the XdndAware window `window_id` and drops them."""
    d = display.Display()
    atom = lambda name: d.intern_atom(name)  # noqa: E731
    names = ["XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished", "XdndLeave",
             "XdndSelection", "XdndActionCopy", "TARGETS", "text/uri-list"]
    a = {n: atom(n) for n in names}
    root = d.screen().root
    target = d.create_resource_object("window", window_id)
    source = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOutput, X.CopyFromParent,
                                override_redirect=True)
    source.set_selection_owner(a["XdndSelection"], X.CurrentTime)
    payload = "".join("file://" + urllib.parse.quote(p) + "\r\n" for p in paths).encode()

    def send(kind, data):
        data = list(data) + [0] * (5 - len(data))
        message = xevent.ClientMessage(window=target, client_type=a[kind], data=(32, data))
        target.send_event(message, event_mask=0)
        d.flush()

    def position():
        send("XdndPosition", [source.id, 0, (root_x << 16) | root_y, X.CurrentTime, a["XdndActionCopy"]])

    def answer(request):
        if request.target == a["TARGETS"]:
            request.requestor.change_property(request.property, Xatom.ATOM, 32, [a["text/uri-list"]])
            prop = request.property
        elif request.target == a["text/uri-list"]:
            request.requestor.change_property(request.property, a["text/uri-list"], 8, payload)
            prop = request.property
        else:
            prop = X.NONE
        notify = xevent.SelectionNotify(time=request.time, requestor=request.requestor, selection=request.selection,
                                        target=request.target, property=prop)
        request.requestor.send_event(notify)
        d.flush()

    send("XdndEnter", [source.id, XDND_VERSION << 24, a["text/uri-list"]])
    position()
    accepted = False
    finished = False
    deadline = time.monotonic() + timeout
    last_position = time.monotonic()
    # The page answers the drag asynchronously; keep moving until the target says yes.
    while time.monotonic() < deadline and not accepted:
        while d.pending_events():
            ev = d.next_event()
            if ev.type == X.ClientMessage and ev.client_type == a["XdndStatus"]:
                if ev.data[1][1] & 1:
                    accepted = True
            elif ev.type == X.SelectionRequest:
                answer(ev)
        if not accepted and time.monotonic() - last_position > 0.3:
            position()
            last_position = time.monotonic()
        time.sleep(0.02)
    if not accepted:
        send("XdndLeave", [source.id])
        d.sync()
        d.close()
        return DropResult(False, False)

    # A hand moves on a little before it lets go: the engine settles what the page made of the
    # drag (its dragover handler) between the positions, and only then is the drop meaningful.
    settle = time.monotonic() + settle_seconds
    while time.monotonic() < settle:
        position()
        time.sleep(0.1)
        while d.pending_events():
            ev = d.next_event()
            if ev.type == X.SelectionRequest:
                answer(ev)
    send("XdndDrop", [source.id, 0, X.CurrentTime])
    while time.monotonic() < deadline and not finished:
        while d.pending_events():
            ev = d.next_event()
            if ev.type == X.SelectionRequest:
                answer(ev)
            elif ev.type == X.ClientMessage and ev.client_type == a["XdndFinished"]:
                finished = True
        time.sleep(0.02)
    source.destroy()
    d.sync()  # a round trip: closing right after a flush can lose the last requests
    d.close()
    return DropResult(True, finished)
