// What a search asks for, and which clips answer it.
#pragma once
#include <string>
#include <vector>

#include "store.h"

struct SearchRequest {
  bool has_appid = false;
  std::string appid;
  std::string query;  // percent-escapes decoded
  int results = 10;   // hits asked for; a missing or malformed value keeps 10
  std::vector<std::string> formats;  // every "format" key, in order; none means all
};

constexpr int kMaxResults = 50;

std::string fold_case(const std::string& s);

// The words of a query: split at blanks (any byte up to 32), letters folded to lower case
// (ASCII and the Windows-1252 letters). A '+' is part of a word ("c++").
std::vector<std::string> query_words(const std::string& query);

// The application sends its words in Windows-1252; a script or a terminal sends UTF-8. A query
// that is UTF-8 with a letter beyond ASCII is taken as UTF-8 and converted; any other is
// Windows-1252 already. Windows-1252 words that happen to be UTF-8 need an accented capital
// (0xC2-0xDF) followed at once by a symbol from 0x80-0xBF ("\xC3\xA9" is "Ã©"), or a small
// accented letter followed by two or three such: words are hardly ever spelt so.
std::string query_as_windows1252(const std::string& query);

// Runs a request's search on the store: its words and formats, at most min(results, 50) hits,
// best first (the query as query_as_windows1252 reads it). false with a message when the store fails.
bool run_search(VideoStore& store, const SearchRequest& request, SearchResult* out,
                std::string* error);
