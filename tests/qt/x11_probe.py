#!/usr/bin/env python3
"""Looks at a window of another program from outside, as a window manager would, through libX11.

  x11_probe.py live WINDOW STOPFILE   pings WINDOW with _NET_WM_PING every 50 ms until STOPFILE
                                      exists (at most 120 s) and samples a row of its pixels;
                                      prints one JSON object
  x11_probe.py mid-run WINDOW         with the bar full from a run before, returns once a new
                                      run has emptied it and filled a quarter (at most 60 s)
  x11_probe.py bar-while WINDOW READY PATH
                                      with the bar full from a run before, reads it every 10 ms
                                      while PATH exists (at most 120 s); prints one JSON object

`live` reports the probes sent and answered within 250 ms, the longest stretch without an
answer, and every 200 ms the pixels of two regions given in FOLDERPURGE_PROBE_REGIONS
("x,y,w,h;x,y,w,h": the bar's middle row and a button), as the number of columns of the first
that equal its first sample (taken with the bar full from a run before: the filled part), and
whether the second differs from its first sample.
"""
import ctypes
import json
import os
import sys
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XPending.argtypes = [ctypes.c_void_p]
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XFree.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                  ctypes.c_ulong]

SELECTION_NOTIFY = 31
CLIENT_MESSAGE = 33
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def own_window(display):
    """A window of this client's own, never shown: to own a selection or to be sent one."""
    return x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(Event)]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]


def send_ping(display, window, ping_id):
    e = Event()
    e.xclient.type = CLIENT_MESSAGE
    e.xclient.window = window
    e.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    e.xclient.format = 32
    e.xclient.data[0] = x.XInternAtom(display, b"_NET_WM_PING", 0)
    e.xclient.data[1] = ping_id
    e.xclient.data[2] = window
    x.XSendEvent(display, window, 0, 0, ctypes.byref(e))
    x.XFlush(display)


def grab(display, window, region):
    """The region's pixels as a list of rows of 32-bit values; None if it cannot be read."""
    left, top, width, height = region
    p = x.XGetImage(display, window, left, top, width, height, ALL_PLANES, Z_PIXMAP)
    if not p:
        return None
    image = ctypes.cast(p, ctypes.POINTER(XImage)).contents
    if image.bits_per_pixel != 32:
        return None
    rows = []
    for r in range(height):
        row = ctypes.cast(ctypes.addressof(image.data.contents) + r * image.bytes_per_line,
                          ctypes.POINTER(ctypes.c_uint32))
        rows.append([row[c] for c in range(width)])
    x.XFree(image.data)
    x.XFree(p)
    return rows


def live(window, stop_file):
    display = x.XOpenDisplay(None)
    root = x.XDefaultRootWindow(display)
    # The window answers a ping by sending it back to the root window.
    x.XSelectInput(display, root, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
    ping = x.XInternAtom(display, b"_NET_WM_PING", 0)
    regions = [tuple(int(v) for v in r.split(","))
               for r in os.environ.get("FOLDERPURGE_PROBE_REGIONS", "").split(";") if r]
    first = [grab(display, window, r) for r in regions]
    open(stop_file + ".ready", "w").close()  # the regions as they were: the run may start
    sent = {}  # id -> time sent
    stats = {"answered_in_time": 0, "longest_gap": 0.0, "longest_answer": 0.0,
             "last_answer": time.monotonic()}
    bar_columns = []
    button_changed = []

    def take_answers():
        while x.XPending(display):
            e = Event()
            x.XNextEvent(display, ctypes.byref(e))
            if (e.type == CLIENT_MESSAGE and e.xclient.data[0] == ping and
                    e.xclient.data[1] in sent):
                t = time.monotonic()
                took = t - sent.pop(e.xclient.data[1])
                stats["longest_answer"] = max(stats["longest_answer"], took)
                if took <= 0.25:
                    stats["answered_in_time"] += 1
                stats["longest_gap"] = max(stats["longest_gap"], t - stats["last_answer"])
                stats["last_answer"] = t

    start = time.monotonic()
    next_ping = start
    next_sample = start
    ping_id = 1
    while time.monotonic() - start < 120 and not os.path.exists(stop_file):
        now = time.monotonic()
        if now >= next_ping:
            send_ping(display, window, ping_id)
            sent[ping_id] = now
            ping_id += 1
            next_ping = now + 0.05
        if regions and now >= next_sample:
            next_sample = now + 0.2
            shot = [grab(display, window, r) for r in regions]
            if shot[0] and first[0]:
                bar_columns.append(sum(1 for c in range(len(shot[0][0]))
                                       if shot[0][0][c] == first[0][0][c]))
            if len(shot) > 1 and shot[1] and first[1]:
                button_changed.append(shot[1] != first[1])
        take_answers()
        time.sleep(0.005)
    # The pings still on their way get their 250 ms.
    drain_end = time.monotonic() + 0.25
    while sent and time.monotonic() < drain_end:
        take_answers()
        time.sleep(0.005)
    end = time.monotonic()
    if sent:  # still waiting at the end: the stretch since the last answer counts
        stats["longest_gap"] = max(stats["longest_gap"], end - stats["last_answer"])
    x.XCloseDisplay(display)
    print(json.dumps({"probes": ping_id - 1, "answered_in_250ms": stats["answered_in_time"],
                      "unanswered": len(sent), "longest_gap_ms": round(stats["longest_gap"] * 1000),
                      "longest_answer_ms": round(stats["longest_answer"] * 1000),
                      "seconds": round(end - start, 2), "bar_columns": bar_columns,
                      "button_changed": button_changed}))


def mid_run(window, ready_file):
    display = x.XOpenDisplay(None)
    region = tuple(int(v) for v in os.environ["FOLDERPURGE_PROBE_REGIONS"].split(";")[0].split(","))
    full = grab(display, window, region)[0]
    open(ready_file, "w").close()  # the full bar seen: the run may start
    emptied = False
    start = time.monotonic()
    while time.monotonic() - start < 60:
        row = grab(display, window, region)[0]
        filled = sum(1 for a, b in zip(row, full) if a == b) / len(full)
        if filled < 0.15:
            emptied = True
        elif emptied and filled >= 0.25:
            print("bar at %d %% of its columns" % round(filled * 100))
            return 0
        time.sleep(0.01)
    print("the bar was not seen half-way")
    return 1


def bar_while(window, ready_file, path):
    """The bar's filled part (in per cent of its columns, as filled as the full bar of the run
    before) read while `path` is there: each new value once, in order, and how long it was there.
    The bar is read first and the path looked at after, so a value read while the path is there
    was shown while it was."""
    display = x.XOpenDisplay(None)
    region = tuple(int(v) for v in os.environ["FOLDERPURGE_PROBE_REGIONS"].split(";")[0].split(","))
    full = grab(display, window, region)[0]
    open(ready_file, "w").close()  # the full bar seen: the run may start
    filled = []
    start = time.monotonic()
    while time.monotonic() - start < 120:
        row = grab(display, window, region)
        if not os.path.exists(path):
            break
        if row:
            f = round(100 * sum(1 for a, b in zip(row[0], full) if a == b) / len(full))
            if not filled or filled[-1] != f:
                filled.append(f)
        time.sleep(0.01)
    x.XCloseDisplay(display)
    print(json.dumps({"seconds": round(time.monotonic() - start, 2), "filled": filled}))


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "live":
        live(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "mid-run":
        sys.exit(mid_run(int(sys.argv[2]), sys.argv[3]))
    elif len(sys.argv) == 5 and sys.argv[1] == "bar-while":
        bar_while(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        sys.exit(__doc__)
