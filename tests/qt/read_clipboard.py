#!/usr/bin/env python3
"""Prints the X clipboard's text (CLIPBOARD as UTF8_STRING), as another program pasting it
would get it, through libX11. Exits 1 when nobody holds the clipboard or no text came.
"""
import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
# libX11 as the probe binds it
from x11_probe import SELECTION_NOTIFY, Event, own_window, x  # noqa: E402

ANY_PROPERTY_TYPE = 0

x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                ctypes.c_ulong, ctypes.c_ulong]
x.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
    ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]


def main():
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("read_clipboard: no X display")
    atom = lambda name: x.XInternAtom(display, name, 0)  # noqa: E731
    window = own_window(display)
    prop = atom(b"FOLDERPURGE_CLIPBOARD")
    x.XConvertSelection(display, atom(b"CLIPBOARD"), atom(b"UTF8_STRING"), prop, window, 0)
    x.XFlush(display)
    e = Event()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if not x.XPending(display):
            time.sleep(0.01)
            continue
        x.XNextEvent(display, ctypes.byref(e))
        if e.type != SELECTION_NOTIFY:
            continue
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if x.XGetWindowProperty(display, window, prop, 0, 1 << 24, 1, ANY_PROPERTY_TYPE,
                                ctypes.byref(actual_type), ctypes.byref(actual_format),
                                ctypes.byref(items), ctypes.byref(after),
                                ctypes.byref(data)) != 0 or not data:
            print("read_clipboard: no text on the clipboard", file=sys.stderr)
            return 1
        sys.stdout.buffer.write(ctypes.string_at(data, items.value))
        x.XFree(data)
        return 0
    print("read_clipboard: nobody answered", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
