#!/usr/bin/env python3
"""Writes a small RGB PNG for the png_color example's test: colour bars over
a grey ramp. Usage: make_test_png.py OUT.png [WIDTH HEIGHT]"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def main():
    path = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) == 4 else (240, 96)
    bars = [(0, 255, 255), (255, 0, 255), (255, 255, 0), (0, 0, 0), (255, 0, 0), (0, 128, 255)]
    raw = bytearray()
    for y in range(height):
        raw.append(0)  # no filter
        for x in range(width):
            if y < height // 2:
                raw += bytes(bars[x * len(bars) // width])
            else:
                v = 255 - x * 255 // max(width - 1, 1)
                raw += bytes((v, v, v))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw))) +
                chunk(b"IEND", b""))


main()
