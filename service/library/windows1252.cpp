#include "windows1252.h"

#include <iconv.h>

std::string to_windows1252(const std::string& text) {
  // Control bytes (a newline in a file name, junk in a tag) have no place in a reply's XML.
  std::string s = text;
  for (char& c : s)
    if ((unsigned char)c < 32 || c == 0x7f) c = ' ';
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) return s;
  iconv_t cd = iconv_open("WINDOWS-1252//TRANSLIT", "UTF-8");
  if (cd == (iconv_t)-1) return s;
  std::string out(s.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(s.data());
  size_t in_left = s.size(), out_left = out.size();
  char* o = &out[0];
  size_t rc = iconv(cd, &in, &in_left, &o, &out_left);
  iconv_close(cd);
  if (rc == (size_t)-1) return s;  // not UTF-8: a single-byte name already
  out.resize(out.size() - out_left);
  return out;
}
