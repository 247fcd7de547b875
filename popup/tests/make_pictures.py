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


# Progressive pictures with very many scans. A scan is a pass over the whole picture, so a
# file can hold thousands of them; the decoder stops after 500.
def segments_and_scans(data):
    """The bytes up to the end of the frame header, then one piece per scan (the segments
    before it, its header and its data), as (Ss, Se, Ah, piece)."""
    i, head, scans, start = 2, None, [], None
    while i < len(data):
        marker = data[i + 1]
        if marker == 0xD9:
            break
        length = data[i + 2] << 8 | data[i + 3]
        if marker in (0xC0, 0xC1, 0xC2):
            head = data[: i + 2 + length]
            start = i + 2 + length
        if marker != 0xDA:
            i += 2 + length
            continue
        ns = data[i + 4]
        ss, se, ahal = data[i + 5 + 2 * ns], data[i + 6 + 2 * ns], data[i + 7 + 2 * ns]
        j = i + 2 + length
        while not (data[j] == 0xFF and data[j + 1] != 0 and not 0xD0 <= data[j + 1] <= 0xD7):
            j += 1
        scans.append((ss, se, ahal >> 4, data[start:j]))
        start = i = j
    return head, scans


def first(scans, ss, se, refining):
    return next(p for s, e, ah, p in scans if (s, e) == (ss, se) and (ah != 0) == refining)


convert(path("reference.ppm"), "-interlace", "JPEG", "-quality", "95", path("progressive.jpg"))
convert(path("reference.ppm"), "-negate", "-interlace", "JPEG", "-quality", "95",
        path("negative.jpg"))
with open(path("progressive.jpg"), "rb") as f:
    head, scans = segments_and_scans(f.read())
with open(path("negative.jpg"), "rb") as f:
    _, negative_scans = segments_and_scans(f.read())
# The whole picture, then its DC refinement again and again (each repeat leaves the picture
# as it was), then the DC scan of the negative, which would turn the picture's tones round.
refine = first(scans, 0, 0, True)
negate = first(negative_scans, 0, 0, False)
for name, repeats in (("many_scans.jpg", 1000), ("some_scans.jpg", 100)):
    with open(path(name), "wb") as f:
        f.write(head + b"".join(p for *_, p in scans) + refine * repeats + negate + b"\xff\xd9")
