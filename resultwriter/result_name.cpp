/*
 * Decides whether a hit's address gives a usable result file name. It takes the last path part up
 * to a double quote and rejects it when it is empty, holds a forbidden byte, is only dots and
 * blanks, or would open a Windows device.
 */
#include "result_name.h"

namespace {

bool forbidden(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '\\': case '/': case ':': case '*': case '?': case '<': case '>': case '|':
      return true;
  }
  return false;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

// Windows opens the device whatever follows the first dot, and ignores blanks before that dot.
bool device_name(const char* s, size_t n) {
  // base is the length before the first dot, less the blanks in front of it; "aux .mov" gives base
  // 3, so "AUX" matches.
  size_t base = 0;
  while (base < n && s[base] != '.') ++base;
  while (base > 0 && s[base - 1] == ' ') --base;
  char b[4];
  // Only a base of 3 (CON, PRN, AUX, NUL) or 4 (COM1-9, LPT1-9) can be a device; n >= base, so
  // s[0..2] exist.
  if (base != 3 && base != 4) return false;
  for (size_t i = 0; i < 3; ++i) b[i] = upper(s[i]);
  if (base == 3) {
    static const char kDevices[][4] = {"CON", "PRN", "AUX", "NUL"};
    for (const char* d : kDevices)
      if (b[0] == d[0] && b[1] == d[1] && b[2] == d[2]) return true;
    return false;
  }
  bool com = b[0] == 'C' && b[1] == 'O' && b[2] == 'M';
  bool lpt = b[0] == 'L' && b[1] == 'P' && b[2] == 'T';
  // A digit 0 is not a device, so "COM0" stays usable.
  return (com || lpt) && s[3] >= '1' && s[3] <= '9';
}

}  // namespace

bool kvs_result_file_name(const char* text, const char** name, size_t* len) {
  const char* start = text;
  // A leading quote is skipped, but any later '/' or '\' moves start past it anyway.
  if (*start == '"') ++start;
  for (const char* p = text; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  const char* end = start;
  while (*end && *end != '"') ++end;
  size_t n = (size_t)(end - start);
  if (n == 0) return false;
  bool dots_and_blanks = true;
  for (size_t i = 0; i < n; ++i) {
    if (forbidden((unsigned char)start[i])) return false;
    if (start[i] != '.' && start[i] != ' ') dots_and_blanks = false;
  }
  if (dots_and_blanks || device_name(start, n)) return false;
  *name = start;
  *len = n;
  return true;
}
