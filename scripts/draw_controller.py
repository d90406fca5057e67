#!/usr/bin/env python3
"""Draws the controller picture of the controller configuration screen:
1280 x 720, every part under the point where the screen highlights it.
Usage: draw_controller.py OUT.png"""
import struct
import sys
import zlib

W, H = 1280, 720
px = bytearray(b"\x00\x00\x00\x00" * (W * H))


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        i = ((H - 1 - y) * W + x) * 4  # game y grows upwards
        px[i:i + 4] = bytes(c)


def disc(cx, cy, r, c):
    for y in range(int(cy - r), int(cy + r) + 1):
        for x in range(int(cx - r), int(cx + r) + 1):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                put(x, y, c)


def box(x0, y0, w, h, c):
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            put(x, y, c)


BODY = (70, 74, 82, 255)
DARK = (35, 37, 42, 255)
KEY = (120, 126, 138, 255)
# Body: a bar with two round grips.
box(330, 180, 620, 300, BODY)
disc(330, 330, 170, BODY)
disc(950, 330, 170, BODY)
disc(370, 180, 110, BODY)
disc(910, 180, 110, BODY)
# Shoulders and triggers (highlight points + 20 are the centres).
for x, y in ((263, 465), (977, 465), (263, 503), (977, 503)):
    box(x - 10, y + 8, 60, 26, KEY)
# Sticks.
for x, y in ((466, 246), (772, 246)):
    disc(x + 20, y + 20, 48, DARK)
    disc(x + 20, y + 20, 26, KEY)
# Face buttons.
for (x, y), c in zip(((919, 282), (960, 323), (878, 323), (919, 365)),
                     ((90, 200, 90, 255), (220, 80, 80, 255), (80, 120, 230, 255), (230, 200, 70, 255))):
    disc(x + 20, y + 20, 18, c)
# D-pad.
box(318, 280, 41, 126, DARK)
box(275, 322, 126, 41, DARK)
# Back, guide, start.
for x, y in ((570, 402), (669, 402)):
    box(x + 6, y + 12, 30, 16, DARK)
disc(619 + 20, 448 + 20, 20, DARK)

raw = b"".join(b"\x00" + bytes(px[r * W * 4:(r + 1) * W * 4]) for r in range(H))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)) + \
    chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
with open(sys.argv[1], "wb") as f:
    f.write(png)
