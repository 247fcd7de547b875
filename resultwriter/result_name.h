// The result file's name, taken from a hit's video address ("ClickUrl" text).
#pragma once
#include <stddef.h>

// The name is the part after the last '/' or '\' (the whole text when there is none, without a
// double quote at its very start) and ends before the next double quote. It is usable when it is
// not empty and holds no byte below 32 and none of " \ / : * ? < > |. Because the name comes from
// the network, a name Windows would take for a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
// any letter case, with or without extension) and a name of only dots and blanks are not usable
// either. On success *name points into text and *len is the name's length.
bool kvs_result_file_name(const char* text, const char** name, size_t* len);
