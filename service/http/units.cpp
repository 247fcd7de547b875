/*
 * Turns a count of seconds into clock text, and a byte count into bytes, KB, MB or GB.
 */
#include "units.h"

#include <cstdio>

std::string duration_text(int t) {
  char buf[32];
  // Hours show only from 3600 up: 65 gives 1:05, and 3723 gives 1:02:03.
  if (t >= 3600)
    snprintf(buf, sizeof buf, "%d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
  else
    snprintf(buf, sizeof buf, "%d:%02d", t / 60, t % 60);
  return buf;
}

std::string size_text(uint64_t b) {
  char buf[32];
  if (b < 1024)
    snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)b);
  else if (b < 1024 * 1024)
    snprintf(buf, sizeof buf, "%llu KB", (unsigned long long)((b + 512) / 1024));
  else if (b < 1024ull * 1024 * 1024)
    snprintf(buf, sizeof buf, "%.1f MB", b / 1048576.0);
  else
    snprintf(buf, sizeof buf, "%.1f GB", b / 1073741824.0);
  return buf;
}
