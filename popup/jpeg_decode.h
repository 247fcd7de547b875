// Decoding a JPEG held whole in memory with libjpeg, into rows laid out as a 24-bit Windows
// DIB wants them: blue, green, red per pixel, rows top to bottom, each padded to 4 bytes.
#pragma once
#include <stddef.h>

struct KvsJpegTarget {
  // Called once the picture's size is known; returns room for `height` rows of `stride` bytes,
  // or 0 to give up. Whatever it handed out stays the caller's, also when decoding fails.
  unsigned char* (*rows)(void* ctx, int width, int height, int stride);
  void* ctx;
};

// True when a picture came out (its size in *width and *height). A fatal decoder error gives
// false and returns here; warnings (extraneous bytes, data ending early) are ignored and
// whatever was decoded is kept. Grayscale pictures come out as gray RGB. A progressive
// picture is decoded from its first 500 scans at most; the rest count as cut off.
bool kvs_jpeg_decode(const unsigned char* data, size_t size, const KvsJpegTarget& target,
                     int* width, int* height);
