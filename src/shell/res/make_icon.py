#!/usr/bin/env python3
"""Draws the shield emblem and writes it as a Windows icon with nine images.

Usage: make_icon.py OUT.ico
Each image is a 32-bit BMP entry (the 256-pixel one a PNG), drawn with 4x4
supersampling, so the result needs nothing beyond the standard library.
"""
import math
import struct
import sys
import zlib

SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 256)
GREEN = (0x2B, 0xD4, 0x6A)
TEAL = (0x12, 0xB5, 0xD6)
INK = (0x05, 0x0B, 0x1A)


def shield_inside(x, y):
    """Unit-square coordinates; the shield's outline: flat top with rounded
    corners, straight sides, and a pointed, curved bottom."""
    if y < 0.08 or y > 0.95:
        return False
    if y < 0.55:
        half = 0.40 - max(0.0, 0.16 - y) * 0.9
        return abs(x - 0.5) <= half
    t = (y - 0.55) / 0.40
    half = 0.40 * math.cos(t * math.pi / 2) ** 0.8
    return abs(x - 0.5) <= half


def check_inside(x, y, w):
    """A check mark as two thick segments."""
    def seg(ax, ay, bx, by):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return math.hypot(x - px, y - py) <= w
    return seg(0.33, 0.50, 0.46, 0.63) or seg(0.46, 0.63, 0.69, 0.36)


def pixel(size, px, py):
    n = 4
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(n):
        for sx in range(n):
            x = (px + (sx + 0.5) / n) / size
            y = (py + (sy + 0.5) / n) / size
            if not shield_inside(x, y):
                continue
            if check_inside(x, y, 0.055):
                c = INK
            else:
                t = min(1.0, max(0.0, (x + y) / 1.6))
                c = tuple(GREEN[i] * (1 - t) + TEAL[i] * t for i in range(3))
            for i in range(3):
                acc[i] += c[i]
            acc[3] += 255
    k = n * n
    a = acc[3] / k
    if a == 0:
        return (0, 0, 0, 0)
    cov = acc[3] / 255
    return tuple(int(round(acc[i] / cov)) for i in range(3)) + (int(round(a)),)


def rows(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def bmp_entry(size):
    img = rows(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(img):  # bottom-up
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # alpha decides; the AND mask stays clear
    return header + bytes(pixels) + mask


def png_entry(size):
    img = rows(size)
    raw = b"".join(b"\x00" + b"".join(bytes(p) for p in row) for row in img)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main(out):
    images = [png_entry(s) if s == 256 else bmp_entry(s) for s in SIZES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip(SIZES, images):
        dim = 0 if s == 256 else s
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(out, "wb") as f:
        f.write(data + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1])
