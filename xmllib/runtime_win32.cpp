// The Windows half of the runtime: GlobalAlloc blocks (callers free them with FreeMem or
// GlobalFree) and the kernel's file functions.
#include <windows.h>

#include "runtime.h"

// GMEM_FIXED makes the result usable as a pointer. GMEM_ZEROINIT gives the zero fill that
// xl_copy_text relies on for its terminator.
void* xl_alloc(size_t size) { return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, size); }

void xl_free(void* p) {
  if (p) GlobalFree(p);
}

// FindFirstFileA resolves wildcards. The walk stops at the first match that is not a folder,
// hidden file or system file, and an unmatched name gives false.
bool xl_file_exists(const char* name) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(name, &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const DWORD skip = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!(fd.dwFileAttributes & skip)) found = true;
  } while (!found && FindNextFileA(h, &fd));
  FindClose(h);
  return found;
}

bool xl_read_file(const char* name, char** data, size_t* size, uint32_t* error) {
  *data = 0;
  *size = 0;
  HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  DWORD high = 0;
  DWORD low = GetFileSize(h, &high);
  // A file too large to hold and a failed allocation share code 8, which xl_error_number turns
  // into 7.
  if (high || low > 0x7ffffff0u) {
    CloseHandle(h);
    *error = 8;  // a 32-bit process cannot hold it: not enough memory
    return false;
  }
  if (low == 0) {
    CloseHandle(h);
    return true;
  }
  // The extra zero-filled byte leaves the data zero-terminated, whatever total ends up being.
  char* buf = static_cast<char*>(xl_alloc(low + 1));
  if (!buf) {
    CloseHandle(h);
    *error = 8;
    return false;
  }
  DWORD got = 0;
  DWORD total = 0;
  while (total < low) {
    if (!ReadFile(h, buf + total, low - total, &got, 0)) {
      *error = GetLastError();
      CloseHandle(h);
      xl_free(buf);
      return false;
    }
    if (got == 0) break;  // the file shrank while being read
    total += got;
  }
  CloseHandle(h);
  *data = buf;
  *size = total;
  return true;
}

void* xl_file_create(const char* name, uint32_t* error) {
  // CREATE_NEW fails on an existing file; share mode 0 keeps others from opening it while it is
  // written.
  HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return 0;
  }
  return h;
}

bool xl_file_write(void* file, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n) {
    DWORD done = 0;
    // A write of 0 bytes counts as failure, so the loop cannot repeat forever.
    if (!WriteFile(static_cast<HANDLE>(file), p, static_cast<DWORD>(n), &done, 0) || !done) return false;
    p += done;
    n -= done;
  }
  return true;
}

void xl_file_close(void* file) { CloseHandle(static_cast<HANDLE>(file)); }

bool xl_file_delete(const char* name) { return DeleteFileA(name) != 0; }
