// Where the service's videos live, and what a search asks of it. The search itself is defined
// once (terms.h, make_search_query); a store only executes it, so another database can stand in.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clip.h"

struct SearchQuery {
  std::vector<std::string> terms;    // every one must start an index term of the title or keywords
  std::vector<std::string> formats;  // format keys; empty: any format
  size_t limit = 10;                 // hits wanted
};

struct SearchResult {
  std::vector<Clip> hits;  // best first (bm25 relevance, then the order the videos were indexed)
  size_t total = 0;        // every video that matches
};

// The query of a request's words and formats. A request that can match nothing (no words, or
// only unknown formats) gives a query with no terms.
SearchQuery make_search_query(const std::vector<std::string>& words,
                              const std::vector<std::string>& formats, size_t limit);

class VideoStore {
 public:
  virtual ~VideoStore() = default;
  // Thread-safe. false with a message when the store fails.
  virtual bool search(const SearchQuery& query, SearchResult* out, std::string* error) = 0;
  // The video served as /videos/<name> (name as stored: percent-encoded); false when none.
  virtual bool find_video(const std::string& name, Clip* out) = 0;
  // The thumbnail JPEG served as /thumbs/<name>; false when none.
  virtual bool find_thumb(const std::string& name, std::string* jpeg) = 0;
  virtual size_t count() = 0;
  // Whether the store answers, with its video count and generation (a number that grows with
  // every change committed to the index, so an operator sees an index run land). false with a
  // message when the store fails.
  virtual bool status(size_t* videos, uint64_t* generation, std::string* error) = 0;
};

// A served name as it is stored and written into replies: bytes other than letters, digits and
// "-._~/" percent-encoded. Requests are decoded and encoded again with it before the look-up, so
// every spelling of one name finds it and nothing else does.
std::string encode_url_path(const std::string& raw);
