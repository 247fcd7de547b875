// A growable run of bytes: the application's dynamic string. Not zero-terminated by itself;
// c_str() adds the terminator when a Win32 call needs one.
#pragma once
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

struct KvsText {
  char* p = nullptr;
  size_t n = 0;
  size_t cap = 0;

  KvsText() = default;
  KvsText(const KvsText&) = delete;
  KvsText& operator=(const KvsText&) = delete;
  ~KvsText() { free(p); }

  // False when memory ran out; the text then keeps what it had.
  bool reserve(size_t want) {
    if (want + 1 <= cap) return true;
    size_t c = cap ? cap : 64;
    while (c < want + 1) c *= 2;
    char* q = (char*)realloc(p, c);
    if (!q) return false;
    p = q;
    cap = c;
    return true;
  }
  bool append(const char* s, size_t len) {
    if (!len) return true;
    if (!reserve(n + len)) return false;
    memcpy(p + n, s, len);
    n += len;
    return true;
  }
  bool append(const char* s) { return append(s, strlen(s)); }
  void clear() { n = 0; }
  const char* c_str() {
    if (!reserve(n)) return "";
    p[n] = 0;
    return p;
  }
  bool equals(const char* s, size_t len) const { return n == len && (!n || !memcmp(p, s, n)); }
};
