/*
 * Reads the whole file into the given heap, then picks a loader: a "BM" start goes to the system
 * bitmap loader, anything else is first tried as an icon, and only then a file starting FF D8 is
 * decoded as JPEG into a top-down 24-bit DIB section made by a callback. The result carries its
 * handle type, so picture_free can release it the right way.
 */
#include "picture.h"

#include "jpeg_decode.h"

namespace {

// The whole file in `heap` memory, or 0.
unsigned char* read_whole(const char* path, HANDLE heap, DWORD* size) {
  HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD high = 0, n = GetFileSize(f, &high), got = 0;
  unsigned char* data = 0;
  // Only non-empty files under 4 GiB are read; *size is set even when no data comes back.
  if (n != INVALID_FILE_SIZE && !high && n) data = static_cast<unsigned char*>(HeapAlloc(heap, 0, n));
  if (data && (!ReadFile(f, data, n, &got, 0) || got != n)) HeapFree(heap, 0, data), data = 0;
  CloseHandle(f);
  *size = n;
  return data;
}

struct DibTarget {
  HBITMAP bitmap;
};

// The stride is not needed: a 24-bit DIB's rows are padded to 4 bytes, as the decoder's are.
unsigned char* make_dib(void* ctx, int width, int height, int) {
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = -height;  // top-down, the order libjpeg hands out the rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = 0;
  HBITMAP b = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  // Stored even when the decode fails later, so load_jpeg can delete it.
  static_cast<DibTarget*>(ctx)->bitmap = b;
  return b ? static_cast<unsigned char*>(bits) : 0;
}

Picture load_jpeg(const unsigned char* data, DWORD size) {
  Picture p = {0, IMAGE_BITMAP, 0, 0};
  DibTarget dib = {0};
  KvsJpegTarget target = {make_dib, &dib};
  if (kvs_jpeg_decode(data, size, target, &p.width, &p.height)) {
    p.image = dib.bitmap;
  } else {
    // The decoder leaves handed-out rows to the caller, so a failed decode's section is deleted
    // here.
    if (dib.bitmap) DeleteObject(dib.bitmap);
    p.width = p.height = 0;
  }
  return p;
}

void icon_size(HICON icon, int* w, int* h) {
  ICONINFO ii;
  // On failure the size stays as it was, 0 from picture_load.
  if (!GetIconInfo(icon, &ii)) return;
  BITMAP bm;
  if (ii.hbmColor && GetObjectA(ii.hbmColor, sizeof bm, &bm)) {
    *w = bm.bmWidth, *h = bm.bmHeight;
  } else if (ii.hbmMask && GetObjectA(ii.hbmMask, sizeof bm, &bm)) {
    *w = bm.bmWidth, *h = bm.bmHeight / 2;  // a monochrome icon's mask holds AND and XOR halves
  }
  // GetIconInfo hands out bitmaps the caller must delete.
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
}

}  // namespace

Picture picture_load(const char* path, HANDLE heap) {
  Picture p = {0, IMAGE_BITMAP, 0, 0};
  DWORD size = 0;
  unsigned char* data = read_whole(path, heap, &size);
  if (!data) return p;
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
    p.image = LoadImageA(0, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    BITMAP bm;
    if (p.image && GetObjectA(p.image, sizeof bm, &bm)) p.width = bm.bmWidth, p.height = bm.bmHeight;
  } else if (HANDLE icon = LoadImageA(0, path, IMAGE_ICON, 0, 0, LR_LOADFROMFILE)) {
    p.image = icon;
    p.type = IMAGE_ICON;
    icon_size(static_cast<HICON>(icon), &p.width, &p.height);
  } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    p = load_jpeg(data, size);
  }
  HeapFree(heap, 0, data);
  return p;
}

void picture_free(Picture& p) {
  // Icons need DestroyIcon, while bitmaps and DIB sections need DeleteObject.
  if (p.image) p.type == IMAGE_ICON ? DestroyIcon(static_cast<HICON>(p.image)) : DeleteObject(p.image);
  p.image = 0;
  p.width = p.height = 0;
}
