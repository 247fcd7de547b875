// A search request as it arrives over HTTP: its query string, taken apart.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "search.h"

// Parses the raw query string of a request (the part after '?', exactly as received).
// Keys are split at '&' before anything is decoded, so an '&' typed into the search words makes
// a key of its own unless the client escaped it, as for any web service; then both sides of
// each pair are form-decoded. The first "appid", "query" and "results"
// count; every "format" counts.
SearchRequest parse_search_request(const std::string& raw_query);

// The route of a named thing below `prefix` ("/videos/"): the name may hold any byte once
// decoded, a line end too ("%0A"), where a regular expression's '.' would stop.
std::string named_route(const std::string& prefix);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is. '+' is left alone.
std::string percent_decode(const std::string& s);

// A key or value of the query string as a web form sends it: '+' is a blank, then the
// percent-escapes are decoded, so "%2B" is a literal '+'.
std::string form_decode(const std::string& s);

// A search asks for at most this many different words; one with more matches nothing. Every
// word must start a word of the title or keywords, so no real title answers more, and each word
// is a prefix look-up that may fan out over many index terms: the cap bounds a search's work.
constexpr size_t kMaxQueryWords = 16;

// A search's words made safe to run: duplicates (as letter case folds them) dropped, and a
// query of more than kMaxQueryWords different words emptied (it matches nothing). Every query
// of up to that many words keeps its meaning.
std::string bounded_query(const std::string& query);

// The query string's pairs, form-decoded, in order.
std::vector<std::pair<std::string, std::string>> query_params(const std::string& raw_query);
