#include "windows1252.h"

#include <iconv.h>

bool utf8_to_windows1252(const std::string& s, std::string* out) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return false;
  iconv_t cd = iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
  if (cd == (iconv_t)-1) return false;
  std::string converted(s.size() * 4 + 4, '\0');  // room for a transliteration ("1/3")
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size(), out_left = converted.size();
  char* o = &converted[0];
  size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (rc == (size_t)-1) return false;  // not UTF-8 (or cut inside a character)
  converted.resize(converted.size() - out_left);
  *out = converted;
  return true;
}

std::string to_windows1252(const std::string& text) {
  std::string s;
  if (!utf8_to_windows1252(text, &s)) s = text;  // not UTF-8: a single-byte name already
  for (char& c : s) {
    unsigned char b = (unsigned char)c;
    if (b < 32 || b == 0x7f) c = ' ';  // a newline in a file name, junk in a tag
    else if (!windows1252_text_byte(b)) c = '?';
  }
  return s;
}
