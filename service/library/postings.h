// Compact postings of every index term, kept by `index` beside the kept lists, so that a search
// of several words is answered without the full-text index decoding a position list for every
// match: per word (a prefix) the postings of the terms it starts are merged, the words
// intersected, every match scored as the reference ranking scores it and the best kept.
//
// A posting is a video id with its format and its counts of the term in title and keywords.
// A term's postings are stored in chunks of at most kChunkMax, sorted by id, keyed by the id of
// their first posting: a video added or removed rewrites one chunk, not the term's whole list.
// Encoding per posting: varint((id - previous id) << 3 | format + 1), varint(title count),
// varint(keyword count); the first posting's previous id is the chunk's key.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "best_lists.h"

constexpr size_t kChunkMax = 256;

struct Posting {
  int64_t id = 0;
  uint32_t title_tf = 0, keyword_tf = 0;
  int format = -1;  // format_index(); -1 for another
};

struct Chunk {
  int64_t first = 0;  // the key: the id of its first posting
  std::string data;
};

std::string encode_chunk(const Posting* from, size_t n);
// Appends the chunk's postings to *out; false when the bytes are not a chunk.
bool decode_chunk(const unsigned char* data, size_t size, int64_t first, std::vector<Posting>* out);

// The postings of one query word: one sorted run per index term it starts, one after another
// (kept from search to search by the caller, so that their memory is reused).
struct WordPostings {
  std::vector<Posting> all;
  std::vector<size_t> starts;  // where each run starts in `all`
  // Emptied for the next search; memory kept unless a search of many postings left much of it.
  void clear();
  void begin_run() { starts.push_back(all.size()); }
  size_t runs() const { return starts.size(); }
  const Posting* run_begin(size_t i) const { return all.data() + starts[i]; }
  const Posting* run_end(size_t i) const { return all.data() + (i + 1 < starts.size() ? starts[i + 1] : all.size()); }
  size_t size() const { return all.size(); }
};

// Several words: the videos that match every word and are in one of the formats (empty: any),
// how many there are, and the best `limit` of them scored with the words' weights (idf, of the
// first kRankedWords words) exactly as the reference ranking scores them, best first.
std::vector<ListEntry> rank_postings(const std::vector<WordPostings>& words, const std::vector<double>& idf,
                                     const std::vector<int>& formats, size_t limit, size_t* total);

// The writer's side: the postings a batch of changes touches, brought up to date.
class PostingsIo {
 public:
  virtual ~PostingsIo() = default;
  // Per term, its chunks from the one that holds `from` (the last with a key <= from, or its
  // first) to its end, in order.
  virtual bool load_chunks(const std::vector<std::pair<std::string, int64_t>>& from,
                           std::unordered_map<std::string, std::vector<Chunk>>* out) = 0;
  struct ChunkWrite {
    const std::string* term;
    int64_t first;
    const std::string* data;  // nullptr: the chunk is deleted
  };
  virtual bool store_chunks(const std::vector<ChunkWrite>& writes) = 0;
};

// Applies added and removed videos (in the order they happened) to the postings.
struct PostingChange {
  bool add;
  TermsOf v;
};
bool apply_postings(PostingsIo& io, const std::vector<PostingChange>& changes);

// Every term's chunks made from videos given in ascending id order (an index made before the
// postings): each full chunk is written as it fills.
class PostingsBuilder {
 public:
  explicit PostingsBuilder(PostingsIo& io) : io_(io) {}
  bool add(const TermsOf& v);
  bool finish();

 private:
  bool write_full(bool all);
  PostingsIo& io_;
  std::unordered_map<std::string, std::vector<Posting>> open_;
  std::vector<std::pair<std::string, Chunk>> full_;
};

// The distinct terms of a video with their counts in title and keywords.
std::unordered_map<std::string, PrefixCounts> terms_of(const TermsOf& v);
