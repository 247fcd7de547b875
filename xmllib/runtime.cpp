// The platform-independent half of the runtime: texts, copies and the error-number table.
#include "runtime.h"

#include <stdlib.h>
#include <string.h>

XlText xl_xml_last_error = {0, 0, 0};
XlText xl_xml_result = {0, 0, 0};

char* xl_copy_text(const char* s, size_t n) {
  if (n == 0) return 0;
  char* p = static_cast<char*>(xl_alloc(n + 1));
  if (p) memcpy(p, s, n);  // the block is zero-filled, so the terminator is already there
  return p;
}

int xl_error_number(uint32_t code) {
  switch (code) {
    case 2: case 18: return 53;
    case 3: return 76;
    case 4: return 67;
    case 5: case 19: case 32: case 33: case 36: return 70;
    case 6: case 11: case 12: case 13: case 22: case 24: return 51;
    case 7: case 9: case 10: return 241;
    case 8: case 14: return 7;
    case 15: case 20: return 68;
    case 17: return 74;
    case 21: return 71;
    case 23: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 34: return 72;
    case 38: return 62;
    case 39: case 112: return 61;
    default: return 75;
  }
}

const char* xl_text_str(const XlText& t) { return t.data ? t.data : ""; }

// Grows into a fresh block so that s may point into t's own bytes.
static void text_put(XlText& t, size_t keep, const char* s, size_t n) {
  size_t need = keep + n;
  if (t.data && need < t.capacity) {
    if (n) memmove(t.data + keep, s, n);
  } else {
    size_t cap = t.capacity ? t.capacity : 64;
    while (cap <= need) cap *= 2;
    char* p = static_cast<char*>(malloc(cap));
    if (!p) return;  // out of memory: the text keeps what it had
    if (keep) memcpy(p, t.data, keep);
    if (n) memcpy(p + keep, s, n);
    free(t.data);
    t.data = p;
    t.capacity = cap;
  }
  t.size = need;
  t.data[need] = 0;
}

void xl_text_set(XlText& t, const char* s, size_t n) { text_put(t, 0, s, n); }
void xl_text_append(XlText& t, const char* s, size_t n) { text_put(t, t.size, s, n); }
void xl_text_append_char(XlText& t, char c) { text_put(t, t.size, &c, 1); }
void xl_text_append_str(XlText& t, const char* s) {
  if (s) text_put(t, t.size, s, strlen(s));
}

void xl_text_append_int(XlText& t, long long v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* p = e;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  do { *--p = static_cast<char>('0' + u % 10); u /= 10; } while (u);
  if (v < 0) *--p = '-';
  text_put(t, t.size, p, e - p);
}

void xl_text_release(XlText& t) {
  free(t.data);
  t.data = 0;
  t.size = t.capacity = 0;
}
