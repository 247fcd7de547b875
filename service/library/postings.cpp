#include "postings.h"

#include <algorithm>
#include <deque>
#include <map>

namespace {

constexpr int kFormatBits = 3;  // format + 1: 0 (another format) to kFormatCount
static_assert(kFormatCount + 1 <= (1 << kFormatBits), "a posting's format fits its bits");
// Full chunks a rebuild holds before writing them.
constexpr size_t kBuildBatch = 4096;

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) out += (char)(v & 0x7F | 0x80), v >>= 7;
  out += (char)v;
}

bool get_varint(const unsigned char*& at, const unsigned char* end, uint64_t* v) {
  *v = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    unsigned char c = *at++;
    *v |= (uint64_t)(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

// Two sorted runs of one word as one: a video in both (it has two of the terms the word
// starts) gets the sum of its counts.
std::vector<Posting> unite(const std::vector<Posting>& a, const std::vector<Posting>& b) {
  std::vector<Posting> out;
  out.reserve(a.size() + b.size());
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].id < b[j].id)) {
      out.push_back(a[i++]);
    } else if (i == a.size() || b[j].id < a[i].id) {
      out.push_back(b[j++]);
    } else {
      out.push_back(a[i]);
      out.back().title_tf += b[j].title_tf;
      out.back().keyword_tf += b[j].keyword_tf;
      ++i, ++j;
    }
  }
  return out;
}

}  // namespace

std::string encode_chunk(const Posting* from, size_t n) {
  std::string out;
  int64_t last = n ? from[0].id : 0;
  for (size_t i = 0; i < n; ++i) {
    put_varint(out, (uint64_t)(from[i].id - last) << kFormatBits | (uint64_t)(from[i].format + 1));
    put_varint(out, from[i].title_tf);
    put_varint(out, from[i].keyword_tf);
    last = from[i].id;
  }
  return out;
}

bool decode_chunk(const unsigned char* data, size_t size, int64_t first, std::vector<Posting>* out) {
  const unsigned char* end = data + size;
  int64_t id = first;
  while (data < end) {
    uint64_t head, title, keyword;
    if (!get_varint(data, end, &head) || !get_varint(data, end, &title) || !get_varint(data, end, &keyword))
      return false;
    id += (int64_t)(head >> kFormatBits);
    int format = (int)(head & ((1 << kFormatBits) - 1)) - 1;
    if (format >= kFormatCount) return false;
    out->push_back({id, (uint32_t)title, (uint32_t)keyword, format});
  }
  return true;
}

size_t WordPostings::size() const {
  size_t n = 0;
  for (const auto& r : runs) n += r.size();
  return n;
}

std::vector<ListEntry> rank_postings(const std::vector<WordPostings>& words, const std::vector<double>& idf,
                                     const std::vector<int>& formats, size_t limit, size_t* total) {
  *total = 0;
  if (words.empty()) return {};
  bool wanted[kFormatCount + 1] = {};
  for (int f : formats) wanted[f + 1] = true;
  if (formats.empty()) std::fill(wanted, wanted + kFormatCount + 1, true);
  // The word with the fewest postings gives the candidates; every other word only narrows them.
  std::vector<size_t> order(words.size());
  for (size_t w = 0; w < order.size(); ++w) order[w] = w;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return words[a].size() < words[b].size(); });

  std::vector<std::vector<Posting>> runs;
  for (const auto& run : words[order[0]].runs) {
    runs.emplace_back();
    for (const Posting& p : run)
      if (wanted[p.format + 1]) runs.back().push_back(p);
  }
  while (runs.size() > 1) {  // pairwise, so each posting is copied log(runs) times
    std::vector<std::vector<Posting>> next;
    for (size_t i = 0; i + 1 < runs.size(); i += 2) next.push_back(unite(runs[i], runs[i + 1]));
    if (runs.size() % 2) next.push_back(std::move(runs.back()));
    runs.swap(next);
  }
  std::vector<Posting> cands = runs.empty() ? std::vector<Posting>() : std::move(runs[0]);
  const size_t n_words = words.size();
  std::vector<uint32_t> tf(cands.size() * n_words * 2, 0);
  for (size_t c = 0; c < cands.size(); ++c) {
    tf[(c * n_words + order[0]) * 2] = cands[c].title_tf;
    tf[(c * n_words + order[0]) * 2 + 1] = cands[c].keyword_tf;
  }
  auto by_id = [](const Posting& p, int64_t id) { return p.id < id; };
  for (size_t k = 1; k < order.size() && !cands.empty(); ++k) {
    size_t w = order[k];
    std::vector<char> hit(cands.size(), 0);
    for (const auto& run : words[w].runs) {
      auto count = [&](size_t c, const Posting& p) {
        tf[(c * n_words + w) * 2] += p.title_tf;
        tf[(c * n_words + w) * 2 + 1] += p.keyword_tf;
        hit[c] = 1;
      };
      // Whichever of the two is shorter is walked, and each of its ids sought in the other.
      if (run.size() < cands.size()) {
        auto at = cands.begin();
        for (const Posting& p : run) {
          at = std::lower_bound(at, cands.end(), p.id, by_id);
          if (at == cands.end()) break;
          if (at->id == p.id) count((size_t)(at - cands.begin()), p);
        }
      } else {
        auto at = run.begin();
        for (size_t c = 0; c < cands.size(); ++c) {
          at = std::lower_bound(at, run.end(), cands[c].id, by_id);
          if (at == run.end()) break;
          if (at->id == cands[c].id) count(c, *at);
        }
      }
    }
    size_t kept = 0;
    for (size_t c = 0; c < cands.size(); ++c) {
      if (!hit[c]) continue;
      cands[kept] = cands[c];
      std::copy(tf.begin() + c * n_words * 2, tf.begin() + (c + 1) * n_words * 2, tf.begin() + kept * n_words * 2);
      ++kept;
    }
    cands.resize(kept);
    tf.resize(kept * n_words * 2);
  }
  *total = cands.size();
  // The best `limit`, the worst of them on top of the heap.
  std::vector<ListEntry> heap;
  const size_t ranked = std::min(n_words, kRankedWords);
  for (size_t c = 0; c < cands.size() && limit; ++c) {
    double score = 0;
    for (size_t w = 0; w < ranked; ++w)
      score = add_term_score(score, idf[w], tf[(c * n_words + w) * 2], tf[(c * n_words + w) * 2 + 1]);
    ListEntry e{cands[c].id, score};
    if (heap.size() == limit && !better(e, heap.front())) continue;
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), better);
    if (heap.size() > limit) {
      std::pop_heap(heap.begin(), heap.end(), better);
      heap.pop_back();
    }
  }
  std::sort(heap.begin(), heap.end(), better);
  return heap;
}

std::unordered_map<std::string, PrefixCounts> terms_of(const TermsOf& v) {
  std::unordered_map<std::string, PrefixCounts> out;
  for (int column = 0; column < 2; ++column) {
    const std::string& terms = column == 0 ? v.title_terms : v.keyword_terms;
    for (size_t at = 0; at < terms.size();) {
      size_t end = terms.find(' ', at);
      if (end == std::string::npos) end = terms.size();
      if (end > at) ++(column == 0 ? out[terms.substr(at, end - at)].title_tf : out[terms.substr(at, end - at)].keyword_tf);
      at = end + 1;
    }
  }
  return out;
}

bool apply_postings(PostingsIo& io, const std::vector<PostingChange>& changes) {
  if (changes.empty()) return true;
  struct Change {
    bool add;
    Posting p;
  };
  std::map<std::string, std::vector<Change>> by_term;
  for (const PostingChange& c : changes)
    for (const auto& t : terms_of(c.v))
      by_term[t.first].push_back({c.add, {c.v.id, t.second.title_tf, t.second.keyword_tf, c.v.format}});
  std::vector<std::pair<std::string, int64_t>> from;
  for (auto& t : by_term) {
    // By id, and in the order they happened for one id (a removed video's id may come again).
    std::stable_sort(t.second.begin(), t.second.end(), [](const Change& a, const Change& b) { return a.p.id < b.p.id; });
    from.emplace_back(t.first, t.second.front().p.id);
  }
  std::unordered_map<std::string, std::vector<Chunk>> loaded;
  if (!io.load_chunks(from, &loaded)) return false;
  std::deque<std::string> datas;
  std::vector<PostingsIo::ChunkWrite> writes;
  for (auto& t : by_term) {
    const std::vector<Chunk>& old = loaded[t.first];
    std::vector<Posting> now;
    for (const Chunk& c : old)
      if (!decode_chunk((const unsigned char*)c.data.data(), c.data.size(), c.first, &now)) return false;
    std::vector<Posting> after;
    size_t i = 0;
    const std::vector<Change>& ch = t.second;
    for (size_t j = 0; j < ch.size();) {
      while (i < now.size() && now[i].id < ch[j].p.id) after.push_back(now[i++]);
      bool present = i < now.size() && now[i].id == ch[j].p.id;
      Posting p = present ? now[i++] : Posting();
      for (int64_t id = ch[j].p.id; j < ch.size() && ch[j].p.id == id; ++j) {
        present = ch[j].add;
        if (present) p = ch[j].p;
      }
      if (present) after.push_back(p);
    }
    while (i < now.size()) after.push_back(now[i++]);
    // Whole chunks from the first changed one on; a chunk written as it was is left alone.
    std::map<int64_t, const std::string*> before;
    for (const Chunk& c : old) before[c.first] = &c.data;
    for (size_t at = 0; at < after.size(); at += kChunkMax) {
      int64_t first = after[at].id;
      datas.push_back(encode_chunk(&after[at], std::min(kChunkMax, after.size() - at)));
      auto b = before.find(first);
      if (b != before.end() && *b->second == datas.back()) {
        before.erase(b);
        continue;
      }
      if (b != before.end()) before.erase(b);
      writes.push_back({&t.first, first, &datas.back()});
    }
    for (const auto& gone : before) writes.push_back({&t.first, gone.first, nullptr});
  }
  return io.store_chunks(writes);
}

bool PostingsBuilder::add(const TermsOf& v) {
  for (const auto& t : terms_of(v)) {
    std::vector<Posting>& open = open_[t.first];
    open.push_back({v.id, t.second.title_tf, t.second.keyword_tf, v.format});
    if (open.size() == kChunkMax) {
      full_.push_back({t.first, {open[0].id, encode_chunk(open.data(), open.size())}});
      open.clear();
    }
  }
  return full_.size() < kBuildBatch || write_full(false);
}

bool PostingsBuilder::finish() { return write_full(true); }

bool PostingsBuilder::write_full(bool all) {
  if (all)
    for (auto& o : open_)
      if (!o.second.empty()) full_.push_back({o.first, {o.second[0].id, encode_chunk(o.second.data(), o.second.size())}});
  std::vector<PostingsIo::ChunkWrite> writes;
  for (const auto& f : full_) writes.push_back({&f.first, f.second.first, &f.second.data});
  bool ok = io_.store_chunks(writes);
  full_.clear();
  if (all) open_.clear();
  return ok;
}
