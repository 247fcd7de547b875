/*
 * Turns a request's words and formats into the search every store runs, using the shared term
 * rules, and percent-encodes served names byte by byte.
 */
#include "store.h"

#include "terms.h"

SearchQuery make_search_query(const std::vector<std::string>& words,
                              const std::vector<std::string>& formats, size_t limit) {
  SearchQuery q;
  q.limit = limit;
  for (const std::string& f : formats)
    if (format_info(f)) q.formats.push_back(f);
  // Formats were asked for, and none of them exists: nothing can match.
  if (!formats.empty() && q.formats.empty()) return q;
  for (const std::string& w : words) {
    std::string t = query_term(w);
    // Only an empty word gives an empty term, and it adds nothing to the query.
    if (!t.empty()) q.terms.push_back(t);
  }
  return q;
}

std::string encode_url_path(const std::string& raw) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += (char)c;
    } else {
      // Every other byte becomes '%' and two upper-case hex digits of its value: a blank (0x20)
      // gives "%20", since 0x20 >> 4 is 2 and 0x20 & 15 is 0.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
