// The preview's picture: a bitmap, an icon or a decoded JPEG, loaded from the picture file.
#pragma once
#include <windows.h>

struct Picture {
  HANDLE image;  // 0: no picture
  UINT type;     // IMAGE_BITMAP or IMAGE_ICON
  int width, height;
};

// A file that begins with "BM" is loaded as a bitmap; any other is offered as an icon and then,
// when it begins with FF D8, to the JPEG decoder. Gives an empty picture when all of that fails.
// `heap` holds the file while it is decoded.
Picture picture_load(const char* path, HANDLE heap);
void picture_free(Picture& p);
