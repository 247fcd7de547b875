// The best hits of every one-word search, kept ready by the indexer so that a search need not
// rank every match (shared by both stores; each store only reads and writes the rows).
//
// A one-word score depends on nothing but the video's own counts of terms starting with the word
// (title and keywords; the word's weight is the same for every video), so for every prefix of
// every index term the index keeps, per format, how many videos match and, once a prefix has
// more than kListFrom matches, the best of them in order. A prefix with fewer matches is ranked
// at search time: that costs at most kListFrom matches, whatever the library's size. Several
// format boxes merge their lists: the formats are disjoint, so their counts add up.
//
// Rows: prefix -> six counts (in all_formats() order) and whether it has lists; (prefix, format)
// -> the list, at most kListKeep hits (id and one-word score), best first. A list holds the
// best |list| matches of its format, and at least min(matches, kListLow) of them: one that falls
// below (videos removed) is filled again from the index in the same transaction.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int kFormatCount = 6;
constexpr size_t kRankedWords = 32;  // the first words of a search that count for the order
constexpr size_t kListKeep = 100;
constexpr size_t kListLow = 50;
constexpr int64_t kListFrom = 400;

// KVS_SEARCH_RANKED=1 in the environment: every search ranks every match, as before the kept
// lists (the benchmark's "before" over HTTP).
bool ranked_mode();

// The index of a format key in all_formats(); -1 for another.
int format_index(const std::string& key);
// The formats a search asks for as such indexes, each once (unknown keys left out); all when none.
std::vector<int> format_indexes(const std::vector<std::string>& keys);

// The relevance of one video for the query words, exactly as the reference ranking computes it
// (the same operations in the same order, so the same bits): per word, its weight idf times
// 4 for the title's and 1 for the keywords' count of terms starting with it, each through
// tf * (k1 + 1) / (tf + k1), k1 = 1.2. A one-word search uses idf 1.
double term_score(double idf, uint32_t title_tf, uint32_t keyword_tf);
// `score` with one more word's part added, title first, as the reference adds it word by word.
double add_term_score(double score, double idf, uint32_t title_tf, uint32_t keyword_tf);

// The word's weight for a search of several words: ln(1 + (N - n + 0.5) / (n + 0.5)) of N
// videos, n of them matching it.
double term_idf(int64_t videos, int64_t matching);

// How many of the blank-separated terms start with `prefix`.
uint32_t terms_starting(const std::string& terms, const std::string& prefix);

struct ListEntry {
  int64_t id = 0;
  double score = 0;  // term_score(1, ...): the one-word score
};
// The order of hits: higher score first, then the video indexed first.
bool better(const ListEntry& a, const ListEntry& b);

// The best `limit` of the entries offered, the worst on top of a heap while they come.
class Best {
 public:
  explicit Best(size_t limit = kListKeep) : limit_(limit) {}
  void offer(const ListEntry& e);
  std::vector<ListEntry> sorted();  // best first; the list is given away

 private:
  size_t limit_;
  std::vector<ListEntry> heap_;
};

std::string encode_list(const std::vector<ListEntry>& list);
bool decode_list(const std::string& bytes, std::vector<ListEntry>* list);

// The best `limit` of several formats' lists, best first.
std::vector<ListEntry> merge_lists(const std::vector<std::vector<ListEntry>>& lists, size_t limit);

// The kept counts and lists of one prefix.
struct PrefixRow {
  int64_t n[kFormatCount] = {};
  bool listed = false;
  std::vector<ListEntry> lists[kFormatCount];  // when listed
  bool stored = false;  // whether the index holds the row (an update, not an insert)
  int64_t total() const;
};

// One video as the kept rows see it.
struct TermsOf {
  int64_t id = 0;
  int format = -1;
  std::string title_terms, keyword_terms;  // index_terms() of title and keywords
};

class PostingsIo;

// What a store does for the writer: read and write the rows, and read the index itself.
class KeptRowsIo {
 public:
  virtual ~KeptRowsIo() = default;
  // The rows of these prefixes that exist (lists included for listed ones).
  virtual bool load(const std::vector<std::string>& prefixes, std::unordered_map<std::string, PrefixRow>* out) = 0;
  // Writes rows: a row with no match left is deleted with its lists; lists only where flagged.
  struct Write {
    const std::string* prefix;
    const PrefixRow* row;
    bool lists[kFormatCount];
  };
  // Afterwards the caller marks the rows stored (or not, when deleted).
  virtual bool store(const std::vector<Write>& rows) = 0;
  // Every video matching the prefix in one format (-1: all videos), in any order.
  virtual bool matches(const std::string& prefix, int format, const std::function<void(const TermsOf&)>& each) = 0;
  virtual bool drop_all() = 0;  // every kept row
  // The postings (postings.h), where the store keeps them.
  virtual PostingsIo* postings() { return nullptr; }
};

// The writer's side: changes noted as the videos are written, the rows brought up to date at
// commit. Rows read stay cached for the next transactions of the same run while nobody else
// writes (the store calls forget() when the index changed under it).
class KeptRows {
 public:
  void added(const TermsOf& v) { events_.push_back({true, v}); }
  void removed(const TermsOf& v) { events_.push_back({false, v}); }
  // Enough changes noted that they should be applied now (a large transaction, a first load).
  bool due() const { return events_.size() >= kMaxEvents; }
  bool flush(KeptRowsIo& io);  // in the transaction of the changes, before it commits
  void forget();               // the cache (and anything pending) thrown away
  // Every row made afresh from the index (a first load, or an index made before the rows).
  bool rebuild(KeptRowsIo& io);
  // Whether the index keeps postings (the store found or made them): changes go into them too.
  void keep_postings(bool on) { postings_ = on; }
  // Every video's postings made afresh from the index, into postings that hold none.
  bool rebuild_postings(KeptRowsIo& io);

 private:
  static constexpr size_t kMaxEvents = 4096;
  struct Event {
    bool add;
    TermsOf v;
  };
  bool fill(KeptRowsIo& io, const std::string& prefix, int format, PrefixRow& row);
  std::vector<Event> events_;
  std::unordered_map<std::string, PrefixRow> cache_;
  bool postings_ = false;
};

// The row of the empty prefix counts every video (per format) and has no lists. It is there
// whenever the kept rows are and the index holds a video: without it, a reader ranks.
inline const std::string kEveryVideo;

// Every prefix of every term in the two texts with its counts in title and keywords, and the
// empty prefix.
struct PrefixCounts {
  uint32_t title_tf = 0, keyword_tf = 0;
};
std::unordered_map<std::string, PrefixCounts> prefixes_of(const std::string& title_terms, const std::string& keyword_terms);
