/*
 * Takes a request's raw query string apart. Pairs are split at '&' and '=', and form_decode then
 * turns '+' into blanks before percent_decode resolves the escapes. parse_search_request keeps the
 * search interface's keys, query_params keeps every pair for the homepage, and bounded_query trims
 * the words before a search runs.
 */
#include "request.h"

#include <cstdlib>
#include <set>

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At most nine digits, so atoi stays within int (999999999 fits). An empty or signed value is
// refused and leaves *out unchanged.
bool parse_count(const std::string& s, int* out) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  *out = atoi(s.c_str());
  return true;
}

}  // namespace

// [\s\S] matches any byte, a line end too, and '+' needs at least one byte after the prefix.
std::string named_route(const std::string& prefix) { return prefix + "([\\s\\S]+)"; }

std::string percent_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // i + 2 < size makes sure both digits exist, so "%4" at the end stays as it is. "%41" gives
    // 4*16+1 = 65, which is 'A'. A decoded byte is not read again, so "%2541" gives "%41".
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

SearchRequest parse_search_request(const std::string& raw_query) {
  SearchRequest r;
  bool has_query = false, has_results = false;
  size_t pos = 0;
  // The <= lets an empty string or a trailing '&' produce one empty pair, whose empty key matches
  // nothing; pos = size+1 then ends the loop.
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
      // A malformed first "results" leaves has_results false, so a later one may still set the
      // count.
      has_results = parse_count(value, &r.results);
    } else if (key == "format") {
      r.formats.push_back(fold_case(value));
    }
  }
  return r;
}


std::string bounded_query(const std::string& query) {
  std::set<std::string> seen;
  std::string out;
  // Words are folded as the search folds them, so a query typed in UTF-8 is read as such first.
  for (const std::string& w : query_words(query_as_windows1252(query))) {
    // A repeat is skipped before the count check, so "a a b" counts two words; the seventeenth
    // different word empties the whole query.
    if (!seen.insert(w).second) continue;
    if (seen.size() > kMaxQueryWords) return std::string();
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> query_params(const std::string& raw_query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // Unlike parse_search_request, empty pieces ("a=1&&b=2") are dropped and an empty string yields
  // no pairs. A key without '=' gets an empty value.
  while (pos < raw_query.size()) {
    size_t amp = raw_query.find('&', pos);
    if (amp == std::string::npos) amp = raw_query.size();
    std::string pair = raw_query.substr(pos, amp - pos);
    size_t eq = pair.find('=');
    if (!pair.empty())
      out.emplace_back(form_decode(pair.substr(0, eq)),
                       eq == std::string::npos ? "" : form_decode(pair.substr(eq + 1)));
    pos = amp + 1;
  }
  return out;
}
