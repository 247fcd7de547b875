// Rules for result files and the download helper's arguments, free of Win32 so they are
// tested natively.
#pragma once
#include "text.h"

// Appends one row's name to an argument list: a blank, then the name in double quotes.
void kvs_append_argument(KvsText& args, const char* name);

// Open's parameters: one row (or none) opens it, so " -d" follows; more rows download.
void kvs_open_parameters(KvsText& params, const char* args, int selected);

// Line `index` (1-based) of a result file's bytes. A line ends at CR, LF, CR LF, a zero byte
// or the end of the data.
void kvs_result_line(const char* data, size_t n, int index, KvsText& line);

// Whether a row's name has an extension: text after its last '.', where the search for the
// '.' stops at '\' or '/' and the extension ends at the end or at a double quote.
bool kvs_has_extension(const char* name);
