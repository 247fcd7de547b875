/*
 * Appends one timed line per mark to the log named by KVS_PHASE_LOG, which is opened on the first
 * call only.
 */
#include "phase.h"
#include <windows.h>
#include <stdio.h>

void kvs_phase(const char* name, int value) {
  static HANDLE log = INVALID_HANDLE_VALUE;
  static bool opened;
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  if (!opened) {
    opened = true;
    char path[MAX_PATH];
    // A missing variable returns 0, which wraps to the largest DWORD; a path that is too long
    // returns at least sizeof path. Both fail, and no mark is written.
    if (GetEnvironmentVariableA("KVS_PHASE_LOG", path, sizeof path) - 1 < sizeof path - 1)
      log = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  }
  if (log == INVALID_HANDLE_VALUE) return;
  char line[128];
  int n = snprintf(line, sizeof line, "%s %.3f %d\n", name,
                   1000.0 * (double)t.QuadPart / (double)f.QuadPart, value);
  DWORD written;
  if (n > 0) WriteFile(log, line, (DWORD)n, &written, 0);
}
