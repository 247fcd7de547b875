/*
 * Turns a request's raw query string into a SearchRequest and finds the clips that answer it.
 * parse_search_request splits the pairs at '&', form-decodes each side, and keeps the first appid,
 * query and results plus every format. query_words splits the query at blanks and folds each word.
 * run_search then walks the catalogue once and tests each clip with clip_matches, which folds the
 * title and keywords and needs every word to start one of their words. Case stops mattering
 * because both sides pass through the same fold_byte.
 */
#include "search.h"

#include <cstdlib>

namespace {

// Gives the value of one hex digit in either case, and -1 for any other byte; percent_decode needs
// both digits to be non-negative.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

unsigned char fold_byte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Windows-1252: the accented capitals sit 32 below their small letters (0xD7 is the
  // multiplication sign); S, OE and Z with caron and Y with diaeresis sit elsewhere.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 16;
  if (c == 0x9F) return 0xFF;
  return c;
}

// Letters, digits and every byte from 0x80 up count as inside a word. So an accented letter just
// before a match stops it from starting a word, while punctuation or a blank does not.
bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// True when `word` starts a word of `text` (both folded).
bool starts_a_word(const std::string& text, const std::string& word) {
  // Every occurrence is tried, not only the first. In "train rain" the match at 1 follows 't' and
  // is inside a word, so the search goes on to 6, which follows a blank.
  for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1))
    if (p == 0 || !word_byte((unsigned char)text[p - 1])) return true;
  return false;
}

bool parse_count(const std::string& s, int* out) {
  // At most nine digits, so atoi cannot go past an int. A sign, a blank or an empty value is
  // refused, and the caller keeps its default.
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = atoi(s.c_str());
  return true;
}

}  // namespace

std::string percent_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The i + 2 < size test makes sure both digits exist. A "%4" at the end, or "%zz", is copied
    // byte by byte.
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += (char)(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string form_decode(const std::string& s) {
  std::string blanks = s;
  for (char& c : blanks)
    if (c == '+') c = ' ';
  return percent_decode(blanks);
}

std::string fold_case(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = (char)fold_byte((unsigned char)c);
  return out;
}

SearchRequest parse_search_request(const std::string& raw_query) {
  SearchRequest r;
  bool has_query = false, has_results = false;
  size_t pos = 0;
  // The <= and pos = amp + 1 let an empty or trailing pair through. "" gives one empty key, and
  // "a=1&" gives a and then an empty key; both are ignored. The loop ends once pos passes the end.
  while (pos <= raw_query.size()) {
    size_t amp = raw_query.find('&', pos);
    if (amp == std::string::npos) amp = raw_query.size();
    std::string pair = raw_query.substr(pos, amp - pos);
    pos = amp + 1;
    size_t eq = pair.find('=');
    std::string key = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1));
    if (key == "appid" && !r.has_appid) {
      r.has_appid = true;
      r.appid = value;
    } else if (key == "query" && !has_query) {
      has_query = true;
      r.query = value;
    } else if (key == "results" && !has_results) {
      // A malformed first results value does not block later ones, since has_results stays false.
      // So "results=x&results=5" takes 5, and the default 10 stays untouched when every value is
      // malformed.
      has_results = parse_count(value, &r.results);
    } else if (key == "format") {
      // Formats are folded to lower case before they are stored.
      r.formats.push_back(fold_case(value));
    }
  }
  return r;
}

std::vector<std::string> query_words(const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  for (char c : query) {
    // Every control byte and the space end a word, and runs of them make no empty words.
    if ((unsigned char)c <= 32) {
      if (!word.empty()) words.push_back(fold_case(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(fold_case(word));
  return words;
}

bool clip_matches(const Clip& clip, const std::vector<std::string>& words,
                  const std::vector<std::string>& formats) {
  if (words.empty()) return false;
  if (!formats.empty()) {
    bool wanted = false;
    for (const std::string& f : formats) wanted = wanted || f == clip.format;
    if (!wanted) return false;
  }
  // Folded once per clip rather than once per word.
  std::string title = fold_case(clip.title), keywords = fold_case(clip.keywords);
  for (const std::string& w : words)
    if (!starts_a_word(title, w) && !starts_a_word(keywords, w)) return false;
  return true;
}

std::vector<const Clip*> run_search(const Catalogue& catalogue, const SearchRequest& request,
                                    size_t* total) {
  std::vector<std::string> words = query_words(request.query);
  // With results=80 the limit is 50. With results=0 there are no hits, though total still counts
  // every match.
  size_t limit = (size_t)(request.results < kMaxResults ? request.results : kMaxResults);
  std::vector<const Clip*> hits;
  size_t matched = 0;
  for (const Clip& c : catalogue.clips) {
    if (!clip_matches(c, words, request.formats)) continue;
    ++matched;
    if (hits.size() < limit) hits.push_back(&c);
  }
  if (total) *total = matched;
  return hits;
}
