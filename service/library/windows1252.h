// Texts as the replies and pages carry them: Windows-1252, every byte a character of it.
#pragma once
#include <string>

// Text from a file name or tag (UTF-8 as a rule) as Windows-1252; bytes that are not UTF-8 are
// taken as Windows-1252 already. Control bytes become blanks, and the five bytes Windows-1252
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) question marks: an XML reader refuses both.
std::string to_windows1252(const std::string& s);

// `s` as Windows-1252 when it is UTF-8 with at least one character beyond ASCII (characters
// Windows-1252 lacks become '?'); false, and `out` untouched, for ASCII or anything not UTF-8.
bool utf8_to_windows1252(const std::string& s, std::string* out);

// A byte that stands for a character in Windows-1252 and may appear in XML 1.0 text.
inline bool windows1252_text_byte(unsigned char c) {
  if (c < 32) return c == '\t' || c == '\n' || c == '\r';
  return c != 0x7f && c != 0x81 && c != 0x8d && c != 0x8f && c != 0x90 && c != 0x9d;
}
