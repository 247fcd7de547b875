// The DLL edge: OLE byte strings ("dynamic strings") in and out, z texts in, z results out.
// Shared by every export of xmlparser.dll; the portable core sees only (bytes, length) pairs.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdlib.h>
#include <string.h>

#include "runtime.h"

// Exports are named by xmlparser.def (undecorated); stdcall, every argument 32 bits.
#define XL_EXPORT extern "C"

// A borrowed view of an argument's bytes; never a null pointer.
struct XlArg {
  const char* p;
  size_t n;
};

// A dynamic string may hold any byte, zero included; its length is stored before the bytes.
inline XlArg xl_arg(BSTR s) {
  XlArg a = {"", 0};
  if (s) {
    a.p = reinterpret_cast<const char*>(s);
    a.n = SysStringByteLen(s);
  }
  return a;
}

// The by-reference form (xmlParse, xmlParseFile): the address of the caller's string variable.
inline XlArg xl_arg_ref(BSTR* s) { return s ? xl_arg(*s) : xl_arg(0); }

inline XlArg xl_zarg(const char* s) {
  XlArg a = {"", 0};
  if (s) {
    a.p = s;
    a.n = strlen(s);
  }
  return a;
}

// A zero-terminated copy for file names (cut at a zero byte); release it with free().
inline char* xl_zcopy(XlArg a) {
  size_t n = strnlen(a.p, a.n);
  char* p = static_cast<char*>(malloc(n + 1));
  if (p) {
    memcpy(p, a.p, n);
    p[n] = 0;
  }
  return p;
}

// A new dynamic string for the caller, who releases it with SysFreeString. Empty results are
// real empty strings, not null, so callers that measure them need no special case.
inline BSTR xl_bstr(const char* s, size_t n) {
  return SysAllocStringByteLen(s ? s : "", static_cast<UINT>(n));
}
inline BSTR xl_bstr(const XlText& t) { return xl_bstr(xl_text_str(t), t.size); }
inline BSTR xl_bstr_z(const char* s) { return s ? xl_bstr(s, strlen(s)) : xl_bstr("", 0); }

// z results: the family's shared buffer takes the text (plus its terminating zero) and the
// caller gets a pointer into it that lives until the family's next text-returning z call.
// The text is copied before anything is released, so it may come from the buffer itself.
inline const char* xl_zresult(XlText& family, const char* s, size_t n) {
  xl_text_set(family, s ? s : "", n);
  return xl_text_str(family);
}
inline const char* xl_zresult_z(XlText& family, const char* s) {
  return xl_zresult(family, s, s ? strlen(s) : 0);
}
