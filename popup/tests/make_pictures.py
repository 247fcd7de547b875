#!/usr/bin/env python3
"""Writes the preview tests' pictures into the given folder.

A reference picture with colour gradients and hard edges (so a decode that shows garbage
differs), JPEG, grayscale JPEG, bitmap and icon forms of it made with ImageMagick, and
broken files: truncated, hostile, text and a fake bitmap."""
import os
import subprocess
import sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def ppm(name, w, h, pixel):
    data = bytearray(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        for x in range(w):
            data += bytes(pixel(x, y))
    with open(path(name), "wb") as f:
        f.write(data)


def convert(*args):
    subprocess.run(["convert", *args], check=True)


def reference(x, y, w=120, h=90):
    # Smooth gradients with a hard blue edge down the middle and a dark band across.
    r = x * 255 // (w - 1)
    g = y * 255 // (h - 1)
    b = 220 if x >= w // 2 else 40
    if h // 3 <= y < h // 3 + 6:
        r, g, b = r // 4, g // 4, b // 4
    return r, g, b


ppm("reference.ppm", 120, 90, reference)
convert(path("reference.ppm"), "-quality", "95", path("picture.jpg"))
convert(path("reference.ppm"), "-colorspace", "Gray", "-type", "Grayscale", "-quality", "95",
        path("gray.jpg"))
ppm("small.ppm", 64, 48, lambda x, y: reference(x, y, 64, 48))
convert(path("small.ppm"), "BMP3:" + path("bitmap.jpg"))
convert(path("small.ppm"), "-resize", "32x32!", path("icon.ico"))
convert(path("small.ppm"), "-resize", "33x20!", path("odd.jpg"))
# Larger than the 1280 x 1024 test screen: both ways, and only in width.
convert("-size", "1400x1100", "gradient:red-blue", "-quality", "80", path("huge_both.jpg"))
convert("-size", "1400x200", "gradient:green-white", "-quality", "80", path("huge_wide.jpg"))

with open(path("picture.jpg"), "rb") as f:
    jpeg = f.read()
with open(path("truncated.jpg"), "wb") as f:
    f.write(jpeg[: len(jpeg) // 2])
# Starts like a JPEG, then nothing libjpeg can read: a fatal error inside the decoder.
with open(path("hostile.jpg"), "wb") as f:
    f.write(b"\xff\xd8\xff\xc0\x00\x03" + bytes(range(256)) * 4)
# A valid JPEG whose frame header claims 65000 x 65000 pixels.
sof = jpeg.index(b"\xff\xc0")
with open(path("giant.jpg"), "wb") as f:
    f.write(jpeg[: sof + 5] + b"\xfd\xe8\xfd\xe8" + jpeg[sof + 9:])
with open(path("fake_bitmap.jpg"), "wb") as f:
    f.write(b"BM this is no bitmap at all" + bytes(100))
with open(path("text.jpg"), "wb") as f:
    f.write(b"<html><body>404 Not Found</body></html>\r\n")
