#!/usr/bin/env python3
"""Draws folderpurge's application icon (a folder with a red cross) and writes it as a .ico
file with 16, 32 and 48 pixel images in 32-bit colour, for windres. Usage: make_icon.py OUT"""
import struct
import sys

FOLDER = (0x3C, 0xC0, 0xF5, 0xFF)  # blue, green, red, alpha (BGRA)
FOLDER_EDGE = (0x10, 0x80, 0xC0, 0xFF)
CROSS = (0x20, 0x20, 0xD0, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    """The colour at (x, y), y downwards, of an n-pixel icon."""
    u, v = x / n, y / n
    in_tab = 0.08 <= u <= 0.45 and 0.18 <= v <= 0.30
    in_body = 0.08 <= u <= 0.92 and 0.27 <= v <= 0.85
    colour = CLEAR
    if in_tab or in_body:
        edge = 1.5 / n
        inner = 0.08 + edge <= u <= 0.92 - edge and 0.27 + edge <= v <= 0.85 - edge
        colour = FOLDER if (inner or in_tab and not in_body) else FOLDER_EDGE
    # A cross over the folder's lower right: what is listed goes.
    width = max(1.2 / n, 0.07)
    cu, cv = u - 0.68, v - 0.66
    if abs(cu) <= 0.24 and abs(cv) <= 0.24 and (abs(cu - cv) <= width or abs(cu + cv) <= width):
        colour = CROSS
    return colour


def image(n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(n)):  # bottom-up
        rows.append(b"".join(bytes(pixel(x, y, n)) for x in range(n)))
    mask_row = ((n + 31) // 32) * 4
    mask = bytes(mask_row * n)  # all shown: the alpha channel decides
    return header + b"".join(rows) + mask


def main():
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main()
