// What a search request asks for, and which clips answer it.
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

// Parses the raw query string of a request (the part after '?', exactly as received).
// Keys are split at '&' before anything is decoded, so an '&' typed into the search words makes
// a key of its own unless the client escaped it, as for any web service; then both sides of
// each pair are form-decoded. The first "appid", "query" and "results"
// count; every "format" counts.
SearchRequest parse_search_request(const std::string& raw_query);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is. '+' is left alone.
std::string percent_decode(const std::string& s);

// A key or value of the query string as a web form sends it: '+' is a blank, then the
// percent-escapes are decoded, so "%2B" is a literal '+'.
std::string form_decode(const std::string& s);

// The words of a query: split at blanks (any byte up to 32), letters folded to lower case
// (ASCII and the Windows-1252 letters). A '+' is part of a word ("c++").
std::vector<std::string> query_words(const std::string& query);

std::string fold_case(const std::string& s);

// Runs a request's search on the store: its words and formats, at most min(results, 50) hits,
// best first. false with a message when the store fails.
bool run_search(VideoStore& store, const SearchRequest& request, SearchResult* out,
                std::string* error);
