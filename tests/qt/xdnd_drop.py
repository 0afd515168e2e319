#!/usr/bin/env python3
"""Drops files onto an X window from outside, as a file manager does: the XDND protocol
(version 5) from a window of our own that owns the XdndSelection and hands over the files as
text/uri-list. Usage: xdnd_drop.py WINDOW X Y FILE...  (X, Y in root coordinates). Exits 0
once the target has taken the drop (XdndFinished), 1 when it refused it or never answered.
"""
import ctypes
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_probe import CLIENT_MESSAGE, SELECTION_NOTIFY, Event, own_window, x  # noqa: E402

SELECTION_REQUEST = 30
PROP_MODE_REPLACE = 0

x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                              ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong),
                ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong),
                ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


def main():
    target = int(sys.argv[1])
    root_x, root_y = int(sys.argv[2]), int(sys.argv[3])
    uris = "".join("file://" + urllib.parse.quote(os.path.abspath(f)) + "\r\n"
                   for f in sys.argv[4:]).encode()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("xdnd_drop: no X display")
    atom = lambda name: x.XInternAtom(display, name, 0)  # noqa: E731
    source = own_window(display)
    x.XSetSelectionOwner(display, atom(b"XdndSelection"), source, 0)

    def send(message, *data):
        e = Event()
        e.xclient.type = CLIENT_MESSAGE
        e.xclient.window = target
        e.xclient.message_type = atom(message)
        e.xclient.format = 32
        e.xclient.data[0] = source
        for i, d in enumerate(data, start=1):
            e.xclient.data[i] = d
        x.XSendEvent(display, target, 0, 0, ctypes.byref(e))
        x.XFlush(display)

    uri_list = atom(b"text/uri-list")
    send(b"XdndEnter", 5 << 24, uri_list, 0, 0)
    send(b"XdndPosition", 0, (root_x << 16) | root_y, 0, atom(b"XdndActionCopy"))
    dropped = False
    deadline = time.monotonic() + 20
    e = Event()
    while time.monotonic() < deadline:
        if not x.XPending(display):
            time.sleep(0.01)
            continue
        x.XNextEvent(display, ctypes.byref(e))
        if e.type == CLIENT_MESSAGE and e.xclient.message_type == atom(b"XdndStatus"):
            if not dropped:
                if not e.xclient.data[1] & 1:
                    send(b"XdndLeave", 0)
                    print("xdnd_drop: the target refused the drop")
                    return 1
                send(b"XdndDrop", 0, 0)
                dropped = True
        elif e.type == CLIENT_MESSAGE and e.xclient.message_type == atom(b"XdndFinished"):
            x.XDestroyWindow(display, source)
            x.XCloseDisplay(display)
            return 0
        elif e.type == SELECTION_REQUEST:
            request = ctypes.cast(ctypes.byref(e), ctypes.POINTER(SelectionRequest)).contents
            reply = Event()
            notify = ctypes.cast(ctypes.byref(reply), ctypes.POINTER(SelectionNotify)).contents
            notify.type = SELECTION_NOTIFY
            notify.requestor = request.requestor
            notify.selection = request.selection
            notify.target = request.target
            notify.time = request.time
            notify.property = 0
            if request.target == uri_list:
                x.XChangeProperty(display, request.requestor, request.property, uri_list, 8,
                                  PROP_MODE_REPLACE, uris, len(uris))
                notify.property = request.property
            x.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
            x.XFlush(display)
    print("xdnd_drop: no answer from the target")
    return 1


if __name__ == "__main__":
    sys.exit(main())
