// The list file: "LINKED_LIST_TYPE", then per item a name length, the name, a value length and
// the value (32-bit little-endian lengths), then -1.
#include <string.h>

#include <new>

#include "list.h"
#include "list_io.h"

namespace {

const char kMagic[16] = {'L', 'I', 'N', 'K', 'E', 'D', '_', 'L',
                         'I', 'S', 'T', '_', 'T', 'Y', 'P', 'E'};
const uint32_t kEndOfFile = 38;  // the platform's "reached the end of the file"
const uint32_t kNoMemory = 8;

void fail(const char* a, const char* name, const char* b = nullptr, long number = 0,
          bool with_number = false) {
  xl_text_set(ll_last_error, "", 0);
  xl_text_append_str(ll_last_error, a);
  xl_text_append_str(ll_last_error, name);
  xl_text_append_str(ll_last_error, b);
  if (with_number) xl_text_append_int(ll_last_error, number);
}

void read_error(const char* name, uint32_t platform_code) {
  fail("Error reading input file ", name, " Error = ", xl_error_number(platform_code), true);
}

uint32_t le32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Collects the output in one block and writes it in large pieces.
struct Writer {
  void* f;
  bool ok = true;
  size_t used = 0;
  unsigned char buf[65536];
  void flush() {
    if (ok && used && !xl_file_write(f, buf, used)) ok = false;
    used = 0;
  }
  void put(const void* p, size_t n) {
    const unsigned char* s = (const unsigned char*)p;
    while (n) {
      if (used == sizeof buf) flush();
      size_t k = sizeof buf - used < n ? sizeof buf - used : n;
      memcpy(buf + used, s, k);
      used += k;
      s += k;
      n -= k;
    }
  }
  void put32(int32_t v) {
    uint32_t u = (uint32_t)v;
    unsigned char b[4] = {(unsigned char)u, (unsigned char)(u >> 8), (unsigned char)(u >> 16),
                          (unsigned char)(u >> 24)};
    put(b, 4);
  }
};

}  // namespace

int list_to_file(const ListItem* list, const char* file_name) {
  if (!file_name) file_name = "";
  if (xl_file_exists(file_name)) {
    fail("Unable to save linked list. File ", file_name, " already exists.");
    return 0;
  }
  uint32_t error = 0;
  void* f = xl_file_create(file_name, &error);
  if (!f) {
    fail("Unable to create save file ", file_name, "Error = ", xl_error_number(error), true);
    return 0;
  }
  // The buffer is too big for the stack of every caller.
  void* block = xl_alloc(sizeof(Writer));
  Writer* w = block ? new (block) Writer : nullptr;
  if (!w) {
    xl_file_close(f);
    fail("i/o error writing to file ", file_name);
    return 0;
  }
  w->f = f;
  w->put(kMagic, sizeof kMagic);
  for (const ListItem* it = list; it && w->ok; it = it->next) {
    ListText name = list_name(it), value = list_data(it);
    w->put32((int32_t)name.n);
    w->put(name.p, name.n);
    w->put32((int32_t)value.n);
    w->put(value.p, value.n);
  }
  w->put32(-1);
  w->flush();
  // A failed write of the last piece is a failure too, not a saved list.
  bool ok = w->ok;
  xl_free(w);
  xl_file_close(f);
  if (!ok) {
    fail("i/o error writing to file ", file_name);
    return 0;
  }
  return 1;
}

ListItem* list_from_bytes(const unsigned char* data, size_t size, const char* file_name) {
  if (!file_name) file_name = "";
  if (size < sizeof kMagic || memcmp(data, kMagic, sizeof kMagic) != 0) {
    fail("File ", file_name, " doesn't contain a properly formatted linked list.");
    return nullptr;
  }
  ListBuilder b;
  size_t pos = sizeof kMagic;
  // No length is trusted beyond the bytes that are really there. A file that stops between two
  // items holds the items before; one that stops inside an item is damaged.
  if (pos == size) return nullptr;  // the header alone: an empty list
  for (;;) {
    if (size - pos < 4) break;
    int32_t name_len = (int32_t)le32(data + pos);
    pos += 4;
    if (name_len < 0) return b.first;
    if ((size_t)name_len > size - pos) break;
    const char* name = (const char*)data + pos;
    pos += (size_t)name_len;
    if (size - pos < 4) break;
    int32_t value_len = (int32_t)le32(data + pos);
    pos += 4;
    if (value_len < 0) return b.first;
    if ((size_t)value_len > size - pos) break;
    if (!b.add(name, (size_t)name_len, (const char*)data + pos, (size_t)value_len, false)) {
      list_free(b.first);
      read_error(file_name, kNoMemory);
      return nullptr;
    }
    pos += (size_t)value_len;
    if (pos == size) return b.first;
  }
  list_free(b.first);
  read_error(file_name, kEndOfFile);
  return nullptr;
}

ListItem* list_from_file(const char* file_name) {
  if (!file_name) file_name = "";
  if (!xl_file_exists(file_name)) {
    fail("Input file '", file_name, "' doesn't exist.");
    return nullptr;
  }
  uint32_t error = 0;
  ListFile* f = list_file_open_read(file_name, &error);
  if (!f) {
    fail("Unable to open file ", file_name, " Error = ", xl_error_number(error), true);
    return nullptr;
  }
  uint64_t size = 0;
  if (!list_file_size(f, &size, &error)) {
    list_file_close(f);
    read_error(file_name, error);
    return nullptr;
  }
  unsigned char* data = size < 0x7FFFFFFF ? (unsigned char*)xl_alloc((size_t)size + 1) : nullptr;
  if (!data) {
    list_file_close(f);
    read_error(file_name, kNoMemory);
    return nullptr;
  }
  size_t have = 0;
  while (have < size) {
    size_t got = 0;
    if (!list_file_read(f, data + have, (size_t)size - have, &got, &error)) {
      xl_free(data);
      list_file_close(f);
      read_error(file_name, error);
      return nullptr;
    }
    if (!got) break;  // shorter than it was a moment ago: read what is there
    have += got;
  }
  list_file_close(f);
  ListItem* list = list_from_bytes(data, have, file_name);
  xl_free(data);
  return list;
}
