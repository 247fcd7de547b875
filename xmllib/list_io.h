// Reading a list file in steps, so that a failed open and a failed read give their own
// messages. Errors are the platform's codes (the Windows codes; elsewhere mapped onto them).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ListFile;

ListFile* list_file_open_read(const char* name, uint32_t* error);
bool list_file_size(ListFile* f, uint64_t* size, uint32_t* error);
// Reads up to n bytes; *got is 0 at the end of the file.
bool list_file_read(ListFile* f, void* buf, size_t n, size_t* got, uint32_t* error);
void list_file_close(ListFile* f);
