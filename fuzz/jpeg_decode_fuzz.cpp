// The preview's JPEG decoder on arbitrary bytes: it must return, never crash or write outside
// the rows it was given.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "jpeg_decode.h"

namespace {
unsigned char* give_rows(void* ctx, int, int h, int stride) {
  auto* rows = static_cast<std::vector<unsigned char>*>(ctx);
  // Thumbnails are small; a fuzzed header may claim a huge picture, which only costs time.
  if (static_cast<long long>(h) * stride > (64 << 20)) return nullptr;
  rows->assign(static_cast<size_t>(h) * stride, 0);
  return rows->data();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<unsigned char> rows;
  KvsJpegTarget target = {give_rows, &rows};
  int w = 0, h = 0;
  if (kvs_jpeg_decode(data, size, target, &w, &h) && (w <= 0 || h <= 0)) abort();
  return 0;
}
