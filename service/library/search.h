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

// Runs a request's search on the store: its words and formats, at most min(results, 50) hits,
// best first. false with a message when the store fails.
bool run_search(VideoStore& store, const SearchRequest& request, SearchResult* out,
                std::string* error);
