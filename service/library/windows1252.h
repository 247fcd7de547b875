// Texts as the replies carry them: Windows-1252.
#pragma once
#include <string>

// Text from a file name or tag (UTF-8 as a rule) as Windows-1252; bytes that are not UTF-8 are
// taken as Windows-1252 already; control bytes become blanks.
std::string to_windows1252(const std::string& s);
