#!/usr/bin/env python3
"""Draws the program icon: a film frame with a play mark under a magnifying glass.

Writes an .ico with three 256-colour images in the order 32x32, 64x64, 16x16.
Usage: make_icon.py OUT.ico
"""
import struct
import sys

# Palette entries used by the drawing; the rest of the 256 stay black.
COLOURS = [
    (0, 0, 0),        # 0 transparent (masked)
    (30, 70, 160),    # 1 frame blue
    (255, 255, 255),  # 2 white
    (20, 20, 20),     # 3 dark outline
    (250, 190, 40),   # 4 amber handle
    (170, 210, 250),  # 5 glass tint
]


def pixel(x, y, n):
    """Colour index of pixel (x, y) in an n x n icon, drawn in unit coordinates."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    cx, cy, r = 0.62, 0.62, 0.26          # magnifier glass
    d2 = (u - cx) ** 2 + (v - cy) ** 2
    if d2 <= r * r:
        return 3 if d2 >= (r - 0.06) ** 2 else 5
    # handle: a thick diagonal stroke towards the bottom-right corner
    t = ((u - cx) + (v - cy)) / 2
    off = abs((u - cx) - (v - cy))
    if r * 0.7 < t < 0.36 and off < 0.12:
        return 4
    if 0.06 <= u <= 0.72 and 0.06 <= v <= 0.62:  # film frame
        if u < 0.14 or u > 0.64:
            return 2 if int(v * n * 4 / 3) % 2 == 0 and n >= 32 else 1
        # play mark
        if 0.28 <= u <= 0.5 and abs(v - 0.34) <= (0.5 - u) * 0.6:
            return 2
        return 1
    return 0


def image(n):
    rows = []
    mask_rows = []
    mask_stride = ((n + 31) // 32) * 4
    for y in reversed(range(n)):  # bottom-up DIB
        idx = [pixel(x, y, n) for x in range(n)]
        rows.append(bytes(idx))
        bits = bytearray(mask_stride)
        for x, c in enumerate(idx):
            if c == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(bytes(bits))
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 8, 0, n * n + mask_stride * n, 0, 0, 256, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in COLOURS)
    palette += b'\0' * (1024 - len(palette))
    return header + palette + b''.join(rows) + b''.join(mask_rows)


def main():
    sizes = [32, 64, 16]
    images = [image(n) for n in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', n % 256, n % 256, 0, 0, 1, 8, len(data), offset)
        offset += len(data)
    out += b''.join(images)
    with open(sys.argv[1], 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main()
