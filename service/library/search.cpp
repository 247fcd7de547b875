/*
 * Turns a search request into a store query. The raw query is first read as Windows-1252, then
 * split into words and folded to lower case, and the result count is capped before the store runs
 * the search. Conversion comes first because the folding works on Windows-1252 byte codes.
 */
#include "search.h"

#include "windows1252.h"

namespace {

unsigned char fold_byte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Windows-1252: the accented capitals sit 32 below their small letters (0xD7 is the
  // multiplication sign); S, OE and Z with caron and Y with diaeresis sit elsewhere.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // S, OE and Z with caron map 16 higher, e.g. 0x8A becomes 0x9A.
  if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 16;
  if (c == 0x9F) return 0xFF;
  return c;
}

}  // namespace

std::string fold_case(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = (char)fold_byte((unsigned char)c);
  return out;
}

std::vector<std::string> query_words(const std::string& query) {
  std::vector<std::string> words;
  std::string word;
  for (char c : query) {
    // Any byte up to 32 ends a word, so a run of blanks never yields an empty word.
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

std::string query_as_windows1252(const std::string& query) {
  std::string converted;
  // If the conversion fails, the query is used unchanged.
  return utf8_to_windows1252(query, &converted) ? converted : query;
}

bool run_search(VideoStore& store, const SearchRequest& request, SearchResult* out,
                std::string* error) {
  // For example, asking for 80 results gives a limit of 50.
  size_t limit = (size_t)(request.results < kMaxResults ? request.results : kMaxResults);
  std::vector<std::string> words = query_words(query_as_windows1252(request.query));
  return store.search(make_search_query(words, request.formats, limit), out, error);
}
