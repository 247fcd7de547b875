// The few file operations the list file needs, with the platform's own error codes (the
// Windows codes; other platforms map their errors onto them).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ListFile;

ListFile* list_file_open_read(const char* name, uint32_t* error);
// Creates a new file; fails when one of that name is already there.
ListFile* list_file_create(const char* name, uint32_t* error);
bool list_file_size(ListFile* f, uint64_t* size, uint32_t* error);
// Reads up to n bytes; *got is 0 at the end of the file.
bool list_file_read(ListFile* f, void* buf, size_t n, size_t* got, uint32_t* error);
bool list_file_write(ListFile* f, const void* buf, size_t n, uint32_t* error);
void list_file_close(ListFile* f);
