/*
 * Rebuilds a build from a base and a patch: the patch starts with the restored length as a varint,
 * then holds operations whose low bit picks between copying bytes from the base and taking literal
 * bytes from the patch itself. The base offset of a copy is kept as a distance from the output
 * position that carries over from one copy to the next. Every operation is checked against the
 * room left in the output, the base and the patch before anything is copied.
 */
#include "build_patch.h"
#include <string.h>

namespace {

// Seven bits per byte, lowest group first; a byte below 0x80 ends the number. Example: 0x96 0x01
// gives 0x16 + (1 << 7) = 150. Fails when the bytes run out before an ending byte.
bool read_varint(const unsigned char*& p, const unsigned char* end, size_t& v) {
  v = 0;
  for (unsigned shift = 0; p < end && shift < 8 * sizeof v; shift += 7) {
    unsigned char b = *p++;
    v |= (size_t)(b & 0x7f) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

}  // namespace

size_t kvs_build_patch_size(const unsigned char* patch, size_t patch_size) {
  size_t size;
  return read_varint(patch, patch + patch_size, size) ? size : 0;
}

bool kvs_apply_build_patch(const unsigned char* base, size_t base_size,
                           const unsigned char* patch, size_t patch_size, unsigned char* out) {
  const unsigned char *p = patch, *end = patch + patch_size;
  size_t out_size, o = 0;
  if (!read_varint(p, end, out_size)) return false;
  ptrdiff_t dist = 0;
  while (p < end) {
    size_t v, z;
    if (!read_varint(p, end, v)) return false;
    size_t len = v >> 1;
    // Checked before either branch writes, so `out` never gets more than out_size bytes.
    if (len > out_size - o) return false;
    if (v & 1) {
      if (!read_varint(p, end, z)) return false;
      // The change in distance is sign-folded: z = 4 adds 2, z = 5 subtracts 3.
      dist += (z & 1) ? -(ptrdiff_t)(z >> 1) - 1 : (ptrdiff_t)(z >> 1);
      ptrdiff_t src = (ptrdiff_t)o + dist;
      if (src < 0 || (size_t)src > base_size || len > base_size - (size_t)src) return false;
      memcpy(out + o, base + src, len);
    } else {
      if (len > (size_t)(end - p)) return false;
      memcpy(out + o, p, len);
      p += len;
    }
    o += len;
  }
  // A patch that stops before filling out_size bytes fails.
  return o == out_size;
}
