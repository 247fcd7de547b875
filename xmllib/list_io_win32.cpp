/*
 * Implements the list_io reading steps with kernel file calls. The HANDLE itself serves as the
 * ListFile, a failed open becomes null, and each failure stores GetLastError for xl_error_number
 * to translate.
 */
#include <windows.h>

#include "list_io.h"

static ListFile* from_handle(HANDLE h, uint32_t* error) {
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  return (ListFile*)h;
}

ListFile* list_file_open_read(const char* name, uint32_t* error) {
  return from_handle(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, 0), error);
}

bool list_file_size(ListFile* f, uint64_t* size, uint32_t* error) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx((HANDLE)f, &li)) {
    *error = GetLastError();
    return false;
  }
  *size = (uint64_t)li.QuadPart;
  return true;
}

bool list_file_read(ListFile* f, void* buf, size_t n, size_t* got, uint32_t* error) {
  DWORD r = 0;
  if (!ReadFile((HANDLE)f, buf, (DWORD)n, &r, 0)) {
    *error = GetLastError();
    return false;
  }
  *got = r;
  return true;
}

void list_file_close(ListFile* f) { CloseHandle((HANDLE)f); }
