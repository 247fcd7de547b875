// Splitting a Windows command line the way the platform's C runtime does.
#pragma once
#include <stddef.h>

// Copies the first parameter after the program name of `cmdline` into `out` (terminated).
// Returns false, with `out` empty, when there is no parameter or it does not fit: a cut name
// would name another file.
// Rules: parameters are separated by blanks or tabs; double quotes group blanks and are
// dropped; 2n backslashes before a quote give n backslashes, 2n+1 give n and a literal quote;
// other backslashes are literal. The program name itself ends at the next quote when it
// begins with one, else at the first blank.
bool kvs_first_parameter(const char* cmdline, char* out, size_t size);
