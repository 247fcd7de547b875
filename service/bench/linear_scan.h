// The service's search as it was before the index: every clip in memory, each one's title and
// keywords folded and scanned for every query. Kept as the yardstick the index is measured by.
#pragma once
#include <mutex>

#include "search.h"
#include "store.h"

class LinearScanStore : public VideoStore {
 public:
  explicit LinearScanStore(std::vector<Clip> clips) : clips_(std::move(clips)) {}

  bool search(const SearchQuery& q, SearchResult* out, std::string*) override {
    out->hits.clear();
    out->total = 0;
    if (q.terms.empty()) return true;
    for (const Clip& c : clips_) {
      if (!matches(c, q)) continue;
      if (out->total++ < q.limit) out->hits.push_back(c);
    }
    return true;
  }
  bool find_video(const std::string&, Clip*) override { return false; }
  bool find_thumb(const std::string&, std::string*) override { return false; }
  size_t count() override { return clips_.size(); }
  bool status(size_t* videos, uint64_t* generation, std::string*) override {
    *videos = clips_.size();
    *generation = 1;
    return true;
  }

 private:
  static bool word_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
  }
  static bool starts_a_word(const std::string& text, const std::string& word) {
    for (size_t p = text.find(word); p != std::string::npos; p = text.find(word, p + 1))
      if (p == 0 || !word_byte((unsigned char)text[p - 1])) return true;
    return false;
  }
  // As before: the request's words (here the query's terms, which are the folded words for plain
  // words) must each start a word of the folded title or keywords.
  static bool matches(const Clip& c, const SearchQuery& q) {
    if (!q.formats.empty()) {
      bool wanted = false;
      for (const std::string& f : q.formats) wanted = wanted || f == c.format;
      if (!wanted) return false;
    }
    std::string title = fold_case(c.title), keywords = fold_case(c.keywords);
    for (const std::string& w : q.terms)
      if (!starts_a_word(title, w) && !starts_a_word(keywords, w)) return false;
    return true;
  }

  std::vector<Clip> clips_;
};
