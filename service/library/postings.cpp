#include "postings.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>

namespace {

constexpr int kFormatBits = 3;  // format + 1: 0 (another format) to kFormatCount
static_assert(kFormatCount + 1 <= (1 << kFormatBits), "a posting's format fits its bits");
// Scratch memory kept for the next search on a thread, in postings: a search of a word that
// starts very many terms gives back what it needed beyond this.
constexpr size_t kKeptScratch = 1 << 18;

template <class T>
void clear_scratch(std::vector<T>& v) {
  if (v.capacity() > kKeptScratch) std::vector<T>().swap(v);
  else v.clear();
}

// A list this many times shorter than the other is sought in it; lists of like length are
// walked side by side.
constexpr size_t kSeekRatio = 8;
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

// The first of [at, end) whose id is not below `id`: galloping from `at`, so that walking two
// lists of like length costs a few steps per id, and a short one through a long one log steps.
template <class It>
It seek(It at, It end, int64_t id) {
  size_t step = 1;
  It lo = at;
  while (end - lo > (std::ptrdiff_t)step && (lo + step)->id < id) lo += step, step *= 2;
  It hi = end - lo > (std::ptrdiff_t)step ? lo + step + 1 : end;
  return std::lower_bound(lo, hi, id, [](const Posting& p, int64_t v) { return p.id < v; });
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
  // A posting takes three bytes at least: room for all of them made at once.
  size_t at = out->size();
  out->resize(at + size / 3);
  Posting* o = out->data() + at;
  while (data < end) {
    uint64_t head, title, keyword;
    // Most postings are three bytes: each number below 128.
    if (end - data >= 3 && !((data[0] | data[1] | data[2]) & 0x80)) {
      head = data[0], title = data[1], keyword = data[2];
      data += 3;
    } else if (!get_varint(data, end, &head) || !get_varint(data, end, &title) || !get_varint(data, end, &keyword)) {
      out->resize(at);
      return false;
    }
    id += (int64_t)(head >> kFormatBits);
    int format = (int)(head & ((1 << kFormatBits) - 1)) - 1;
    if (format >= kFormatCount) {
      out->resize(at);
      return false;
    }
    *o++ = {id, (uint32_t)title, (uint32_t)keyword, format};
  }
  out->resize((size_t)(o - out->data()));
  return true;
}

void WordPostings::clear() {
  clear_scratch(all);
  starts.clear();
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

  // Scratch kept from search to search on this thread: no memory asked for (and faulted in)
  // again each time.
  thread_local std::vector<Posting> cands;
  thread_local std::vector<uint32_t> tf, word_tf;
  thread_local std::vector<char> hit;
  const WordPostings& first = words[order[0]];
  cands.clear();
  if (first.runs() == 1) {
    for (const Posting* p = first.run_begin(0); p != first.run_end(0); ++p)
      if (wanted[p->format + 1]) cands.push_back(*p);
  } else {
    std::vector<std::vector<Posting>> runs(first.runs());
    for (size_t r = 0; r < first.runs(); ++r)
      for (const Posting* p = first.run_begin(r); p != first.run_end(r); ++p)
        if (wanted[p->format + 1]) runs[r].push_back(*p);
    while (runs.size() > 1) {  // pairwise, so each posting is copied log(runs) times
      std::vector<std::vector<Posting>> next;
      for (size_t i = 0; i + 1 < runs.size(); i += 2) next.push_back(unite(runs[i], runs[i + 1]));
      if (runs.size() % 2) next.push_back(std::move(runs.back()));
      runs.swap(next);
    }
    if (!runs.empty()) cands.assign(runs[0].begin(), runs[0].end());
  }
  // Per candidate, title and keyword counts of each word (a row of 2 per word): made once the
  // second word has narrowed the candidates, the first word's counts taken from the candidates.
  const size_t n_words = words.size(), row = 2 * n_words;
  bool table = false;
  for (size_t k = 1; k < order.size() && !cands.empty(); ++k) {
    size_t w = order[k];
    hit.assign(cands.size(), 0);
    word_tf.assign(2 * cands.size(), 0);
    for (size_t r = 0; r < words[w].runs(); ++r) {
      const Posting *begin = words[w].run_begin(r), *end = words[w].run_end(r);
      auto count = [&](size_t c, const Posting& p) {
        word_tf[2 * c] += p.title_tf;
        word_tf[2 * c + 1] += p.keyword_tf;
        hit[c] = 1;
      };
      const Posting *cbegin = cands.data(), *cend = cands.data() + cands.size();
      size_t run = (size_t)(end - begin);
      if (run < cands.size() / kSeekRatio) {  // a short run sought in the candidates
        const Posting* at = cbegin;
        for (const Posting* p = begin; p != end && (at = seek(at, cend, p->id)) != cend; ++p)
          if (at->id == p->id) count((size_t)(at - cbegin), *p);
      } else if (cands.size() < run / kSeekRatio) {  // few candidates sought in a long run
        const Posting* at = begin;
        for (const Posting* c = cbegin; c != cend && (at = seek(at, end, c->id)) != end; ++c)
          if (at->id == c->id) count((size_t)(c - cbegin), *at);
      } else {  // like lengths: walked side by side
        const Posting *p = begin, *c = cbegin;
        while (p != end && c != cend) {
          if (p->id < c->id) ++p;
          else if (c->id < p->id) ++c;
          else count((size_t)(c - cbegin), *p), ++p, ++c;
        }
      }
    }
    size_t kept = 0;
    for (size_t c = 0; c < cands.size(); ++c) {
      if (!hit[c]) continue;
      if (!table) {
        tf.resize((kept + 1) * row, 0);
        tf[kept * row + 2 * order[0]] = cands[c].title_tf;
        tf[kept * row + 2 * order[0] + 1] = cands[c].keyword_tf;
      } else {
        std::copy(tf.begin() + c * row, tf.begin() + (c + 1) * row, tf.begin() + kept * row);
      }
      cands[kept] = cands[c];
      tf[kept * row + 2 * w] = word_tf[2 * c];
      tf[kept * row + 2 * w + 1] = word_tf[2 * c + 1];
      ++kept;
    }
    table = true;
    cands.resize(kept);
    tf.resize(kept * row);
  }
  if (!table) {  // one word
    tf.assign(cands.size() * row, 0);
    for (size_t c = 0; c < cands.size(); ++c) tf[c * row] = cands[c].title_tf, tf[c * row + 1] = cands[c].keyword_tf;
  }
  *total = cands.size();
  Best best(limit);
  const size_t ranked = std::min(n_words, kRankedWords);
  for (size_t c = 0; c < cands.size() && limit; ++c) {
    double score = 0;
    for (size_t w = 0; w < ranked; ++w) score = add_term_score(score, idf[w], tf[c * row + 2 * w], tf[c * row + 2 * w + 1]);
    best.offer({cands[c].id, score});
  }
  clear_scratch(cands), clear_scratch(tf), clear_scratch(word_tf), clear_scratch(hit);
  return best.sorted();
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
