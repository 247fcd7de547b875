// The exports of xmlparser.dll: argument conversion around the portable core.
#include <windows.h>

#include "dll_strings.h"
#include "xml.h"

// ---- memory ----

XL_EXPORT void* __stdcall GetMem(int size) { return size < 0 ? 0 : xl_alloc(size); }

XL_EXPORT void __stdcall AllocMem(void** block, int* size) {
  if (block) *block = size && *size >= 0 ? xl_alloc(*size) : 0;
}

XL_EXPORT void __stdcall FreeMem(void* block) { xl_free(block); }

XL_EXPORT char* __stdcall GetAsciiz(BSTR text) {
  XlArg a = xl_arg(text);
  return xl_copy_text(a.p, a.n);
}

XL_EXPORT int __stdcall isNt() {
  OSVERSIONINFOA v;
  ZeroMemory(&v, sizeof v);
  v.dwOSVersionInfoSize = sizeof v;
  if (!GetVersionExA(&v)) return 0;
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
}
