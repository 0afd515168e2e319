#!/usr/bin/env python3
# Asks an X window to close as a window manager would: a WM_DELETE_WINDOW client message,
# which Qt and Wine both take as the user closing the window (the end-to-end run and the
# release archives' check use it). Usage: close_window.py WINDOW_ID
import ctypes
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_probe import CLIENT_MESSAGE, Event, x  # noqa: E402  libX11 as the probe binds it

display = x.XOpenDisplay(None)
if not display:
    sys.exit("close_window: no X display")
window = int(sys.argv[1])
e = Event()
e.xclient.type = CLIENT_MESSAGE
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
e.xclient.data[1] = 0  # CurrentTime
x.XSendEvent(display, window, 0, 0, ctypes.byref(e))
x.XFlush(display)
x.XCloseDisplay(display)
