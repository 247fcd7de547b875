// What the parser, the queries and the lists share: one allocator, one table of error numbers,
// one file existence test, and the XML family's global texts. Portable: the Windows build
// implements the allocator with GlobalAlloc (callers may free blocks with FreeMem), the native
// build with calloc.
#pragma once
#include <stddef.h>
#include <stdint.h>

void* xl_alloc(size_t size);  // zero-filled fixed block; 0 on failure
void xl_free(void* p);        // 0 is allowed

// A zero-terminated copy of n bytes in a new block; 0 (nothing allocated) for n == 0.
char* xl_copy_text(const char* s, size_t n);

// The library's error number for a platform error code (2 -> 53, 3 -> 76, 38 -> 62, ...).
int xl_error_number(uint32_t platform_code);

// A name exists when it matches a directory entry that is neither a folder nor hidden nor system.
bool xl_file_exists(const char* name);

// Whole-file read. On failure returns false and sets *error to the platform error code.
// The buffer comes from xl_alloc (free it with xl_free); *size may be 0.
bool xl_read_file(const char* name, char** data, size_t* size, uint32_t* error);

// A byte string owned by the library: the last-error texts and the z result buffers.
struct XlText {
  char* data;   // always zero-terminated after the first set (data[size] == 0)
  size_t size;
  size_t capacity;
};
void xl_text_set(XlText& t, const char* s, size_t n);
void xl_text_append(XlText& t, const char* s, size_t n);

extern XlText xl_xml_last_error;  // never cleared
extern XlText xl_xml_result;      // z results of the XML family

// ---- additions ----
// Natively the "platform error code" is the Windows code of the same condition (errno mapped),
// so xl_error_number gives the same numbers on both sides.

// The text, or "" before the first set (never a null pointer).
const char* xl_text_str(const XlText& t);
void xl_text_append_char(XlText& t, char c);
void xl_text_append_str(XlText& t, const char* zero_terminated);  // 0 appends nothing
void xl_text_append_int(XlText& t, long long v);                   // plain decimal
void xl_text_release(XlText& t);  // frees the bytes; the text is empty afterwards

// Files written by the library. Creation never replaces an existing file (it fails instead), so
// only an explicit xl_file_delete can make way for a new one. On failure *error gets the
// platform error code.
void* xl_file_create(const char* name, uint32_t* error);  // 0 on failure
bool xl_file_write(void* file, const void* data, size_t n);
void xl_file_close(void* file);
bool xl_file_delete(const char* name);
