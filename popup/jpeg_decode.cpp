#include "jpeg_decode.h"

#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE

extern "C" {
#include <jpeglib.h>
}

namespace {

// The standard error manager, with the fatal-error exit jumping back into the decoder's
// caller instead of ending the process.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf back;
};

void jump_back(j_common_ptr cinfo) { longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->back, 1); }
void say_nothing(j_common_ptr, int) {}
void print_nothing(j_common_ptr) {}

// A 32-bit process cannot hold more; it also keeps height * stride from overflowing.
const unsigned long long kMaxPictureBytes = 1ull << 30;

// A progressive file may hold any number of scans, each a pass over the whole picture, and
// the caller's window waits for all of them. libjpeg-turbo's own tools stop at 500 too.
const int kMaxScans = 500;

// Called between rows of input: once the scan after the last allowed one has begun, the
// rest of the data is dropped, so the decoder meets the end of its data as in a truncated
// file and shows what the scans before decoded.
void stop_after_max_scans(j_common_ptr cinfo) {
  j_decompress_ptr d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number > kMaxScans) d->src->bytes_in_buffer = 0;
}

}  // namespace

bool kvs_jpeg_decode(const unsigned char* data, size_t size, const KvsJpegTarget& target,
                     int* width, int* height) {
  if (!data || size < 2 || size > 0xffffffffu) return false;
  jpeg_decompress_struct d;
  ErrorJump err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jump_back;
  err.mgr.emit_message = say_nothing;
  err.mgr.output_message = print_nothing;
  if (setjmp(err.back)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_progress_mgr progress = {};
  progress.progress_monitor = stop_after_max_scans;
  d.progress = &progress;
  jpeg_mem_src(&d, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  // Blue-green-red straight into the DIB's rows; libjpeg-turbo expands grayscale to it too.
  d.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&d);

  int w = static_cast<int>(d.output_width), h = static_cast<int>(d.output_height);
  int stride = (w * 3 + 3) & ~3;
  unsigned char* base = 0;
  if (d.output_components == 3 &&
      static_cast<unsigned long long>(stride) * static_cast<unsigned>(h) <= kMaxPictureBytes)
    base = target.rows(target.ctx, w, h, stride);
  if (!base) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = base + static_cast<size_t>(d.output_scanline) * stride;
    if (jpeg_read_scanlines(&d, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  *width = w;
  *height = h;
  return true;
}
