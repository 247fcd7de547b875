/*
 * Skips the program name without escape rules, then walks the first parameter through a small
 * quote and backslash state machine. Every character goes through `put`, which marks the result as
 * cut instead of writing past `size`.
 */
#include "command_line.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool kvs_first_parameter(const char* s, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = 0;
  // The program name: no backslash rules apply to it.
  if (*s == '"') {
    ++s;
    while (*s && *s != '"') ++s;
    if (*s) ++s;
  } else {
    while (*s && !is_blank(*s)) ++s;
  }
  while (is_blank(*s)) ++s;
  if (!*s) return false;

  size_t n = 0;
  bool quoted = false, cut = false;
  // Keeps one byte free for the terminator.
  auto put = [&](char c) {
    if (n + 1 < size)
      out[n++] = c;
    else
      cut = true;
  };
  while (*s && (quoted || !is_blank(*s))) {
    if (*s == '\\') {
      size_t slashes = 0;
      while (*s == '\\') ++slashes, ++s;
      // Example: three backslashes then a quote give one backslash and a literal quote, and the
      // quote does not toggle grouping.
      if (*s == '"') {
        for (size_t i = 0; i < slashes / 2; ++i) put('\\');
        if (slashes % 2) {
          put('"');
          ++s;
        }
      } else {
        for (size_t i = 0; i < slashes; ++i) put('\\');
      }
    } else if (*s == '"') {
      // Inside quotes a doubled quote stands for one literal quote.
      if (quoted && s[1] == '"') {
        put('"');
        s += 2;
      } else {
        quoted = !quoted;
        ++s;
      }
    } else {
      put(*s++);
    }
  }
  // A cut parameter is emptied so no partial name reaches the caller.
  out[cut ? 0 : n] = 0;
  return !cut;
}
