// What a search request asks for, and which clips answer it.
#pragma once
#include <string>
#include <vector>

#include "catalogue.h"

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

// A clip matches when every word starts a word of its title or keywords ("cat" finds "Cats",
// "rain" does not find "train"; letter case ignored) and its
// format is one of the requested ones (any format when none is requested). No words, no match.
bool clip_matches(const Clip& clip, const std::vector<std::string>& words,
                  const std::vector<std::string>& formats);

// The hits in catalogue order, at most min(request.results, 50); *total gets the number of
// clips that match.
std::vector<const Clip*> run_search(const Catalogue& catalogue, const SearchRequest& request,
                                    size_t* total);
