/*
 * Scores videos against word prefixes and keeps, for each prefix and format, a count of matching
 * videos. A prefix with more than kListFrom matches also gets a best-first list of its top videos,
 * so a page of hits can come from one row. flush() applies the pending add and remove events to
 * cached rows, loading the rows it lacks, and writes back every prefix touched. rebuild() recounts
 * everything from the store in two scans.
 */
#include "best_lists.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "clip.h"
#include "postings.h"
#include "search.h"

// A list answers a page of hits from its format alone.
static_assert(kListLow >= (size_t)kMaxResults, "a kept list holds at least a page");

namespace {

// With idf 1, one title hit scores 4 and two score 4*2*2.2/3.2 = 5.5. No count of one term passes
// 4*2.2 = 8.8.
constexpr double kTitleWeight = 4.0, kKeywordWeight = 1.0, kK1 = 1.2;
// Rows a writer keeps between transactions; past this the cache starts again.
constexpr size_t kMaxCached = 500000;

// Seven bits per byte, low bits first, with the high bit set while more bytes follow: 300 becomes
// 0xAC 0x02.
void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) out += (char)(v & 0x7F | 0x80), v >>= 7;
  out += (char)v;
}

// Fails when the bytes run out before a byte without the high bit, or after ten bytes.
bool get_varint(const std::string& in, size_t& at, uint64_t* v) {
  *v = 0;
  for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
    unsigned char c = (unsigned char)in[at++];
    *v |= (uint64_t)(c & 0x7F) << shift;
    if (!(c & 0x80)) return true;
  }
  return false;
}

}  // namespace

// The variable is read once, on the first call. Only the exact value "1" turns ranked mode on.
bool ranked_mode() {
  static const bool ranked = getenv("KVS_SEARCH_RANKED") && std::string(getenv("KVS_SEARCH_RANKED")) == "1";
  return ranked;
}

int format_index(const std::string& key) {
  size_t n = 0;
  const FormatInfo* all = all_formats(&n);
  for (size_t i = 0; i < n && i < (size_t)kFormatCount; ++i)
    if (key == all[i].key) return (int)i;
  return -1;
}

// Unknown keys and repeats are dropped, and first-seen order is kept. No keys at all means every
// format, but keys that are all unknown give an empty result.
std::vector<int> format_indexes(const std::vector<std::string>& keys) {
  std::vector<int> out;
  for (const std::string& key : keys) {
    int f = format_index(key);
    if (f >= 0 && std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
  }
  if (keys.empty())
    for (int f = 0; f < kFormatCount; ++f) out.push_back(f);
  return out;
}

double term_score(double idf, uint32_t title_tf, uint32_t keyword_tf) { return add_term_score(0, idf, title_tf, keyword_tf); }

double add_term_score(double score, double idf, uint32_t title_tf, uint32_t keyword_tf) {
  if (title_tf) score += idf * kTitleWeight * title_tf * (kK1 + 1) / (title_tf + kK1);
  if (keyword_tf) score += idf * kKeywordWeight * keyword_tf * (kK1 + 1) / (keyword_tf + kK1);
  return score;
}

// For 100 videos with 9 matching: ln(1 + 91.5/9.5) ≈ 2.36. When every video matches, the value
// comes close to 0.
double term_idf(int64_t videos, int64_t matching) {
  return std::log(1.0 + (videos - matching + 0.5) / (matching + 0.5));
}

// Counts the space-separated terms that begin with prefix: "cat catalog dog" with "cat" gives 2.
// The end > at test skips the empty terms between doubled spaces, which an empty prefix would
// otherwise count.
uint32_t terms_starting(const std::string& terms, const std::string& prefix) {
  uint32_t n = 0;
  for (size_t at = 0; at < terms.size();) {
    size_t end = terms.find(' ', at);
    if (end == std::string::npos) end = terms.size();
    if (end - at >= prefix.size() && terms.compare(at, prefix.size(), prefix) == 0 && end > at) ++n;
    at = end + 1;
  }
  return n;
}

// Higher score first, and the lower id on equal scores, so entries with distinct ids always order
// strictly.
bool better(const ListEntry& a, const ListEntry& b) {
  return a.score != b.score ? a.score > b.score : a.id < b.id;
}

// Each entry is its id as a varint, then the raw in-memory bytes of its double score, with no
// count or separator.
std::string encode_list(const std::vector<ListEntry>& list) {
  std::string out;
  for (const ListEntry& e : list) {
    put_varint(out, (uint64_t)e.id);
    char bits[sizeof e.score];
    memcpy(bits, &e.score, sizeof bits);
    out.append(bits, sizeof bits);
  }
  return out;
}

// Fails on a truncated varint or a partial score. The list then holds the entries read before that
// point.
bool decode_list(const std::string& bytes, std::vector<ListEntry>* list) {
  list->clear();
  for (size_t at = 0; at < bytes.size();) {
    uint64_t id;
    double score;
    if (!get_varint(bytes, at, &id) || bytes.size() - at < sizeof score) return false;
    memcpy(&score, bytes.data() + at, sizeof score);
    at += sizeof score;
    list->push_back({(int64_t)id, score});
  }
  return true;
}

// Ordered by better, the heap's front is the worst entry kept. When the heap is full, an entry
// that is not strictly better than that front is dropped.
void Best::offer(const ListEntry& e) {
  if (heap_.size() == limit_ && !better(e, heap_.front())) return;
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), better);
  if (heap_.size() > limit_) {
    std::pop_heap(heap_.begin(), heap_.end(), better);
    heap_.pop_back();
  }
}

std::vector<ListEntry> Best::sorted() {
  std::sort(heap_.begin(), heap_.end(), better);
  return std::move(heap_);
}

// Each round takes the best head among the lists, which must each be best-first. Ties go to the
// earlier list, and an id present in two lists is taken twice.
std::vector<ListEntry> merge_lists(const std::vector<std::vector<ListEntry>>& lists, size_t limit) {
  std::vector<ListEntry> out;
  std::vector<size_t> at(lists.size(), 0);
  while (out.size() < limit) {
    int best = -1;
    for (size_t i = 0; i < lists.size(); ++i)
      if (at[i] < lists[i].size() && (best < 0 || better(lists[i][at[i]], lists[best][at[best]]))) best = (int)i;
    if (best < 0) break;
    out.push_back(lists[best][at[best]++]);
  }
  return out;
}

int64_t PrefixRow::total() const {
  int64_t t = 0;
  for (int64_t v : n) t += v;
  return t;
}

// For "cat car" as the title, the result gives c and ca a title count of 2 each, and cat and car 1
// each. kEveryVideo is always present with zero counts, so its row counts every video.
std::unordered_map<std::string, PrefixCounts> prefixes_of(const std::string& title_terms, const std::string& keyword_terms) {
  std::unordered_map<std::string, PrefixCounts> out;
  out[kEveryVideo];
  for (int column = 0; column < 2; ++column) {
    const std::string& terms = column == 0 ? title_terms : keyword_terms;
    for (size_t at = 0; at < terms.size();) {
      size_t end = terms.find(' ', at);
      if (end == std::string::npos) end = terms.size();
      for (size_t len = 1; at + len <= end; ++len) {
        PrefixCounts& c = out[terms.substr(at, len)];
        ++(column == 0 ? c.title_tf : c.keyword_tf);
      }
      at = end + 1;
    }
  }
  return out;
}

// The idf is 1.0 because it is the same for every match of one prefix. The count and the list are
// set even when the scan fails.
bool KeptRows::fill(KeptRowsIo& io, const std::string& prefix, int format, PrefixRow& row) {
  Best best;
  int64_t n = 0;
  bool ok = io.matches(prefix, format, [&](const TermsOf& v) {
    ++n;
    best.offer({v.id, term_score(1.0, terms_starting(v.title_terms, prefix), terms_starting(v.keyword_terms, prefix))});
  });
  row.n[format] = n;
  row.lists[format] = best.sorted();
  return ok;
}

void KeptRows::forget() {
  events_.clear();
  cache_.clear();
}

bool KeptRows::flush(KeptRowsIo& io) {
  if (events_.empty()) return true;
  if (postings_) {
    std::vector<PostingChange> changes;
    for (const Event& e : events_) changes.push_back({e.add, e.v});
    if (!io.postings() || !apply_postings(*io.postings(), changes)) return false;
  }
  // Every prefix an event touches is written back, even when only its counts changed.
  if (cache_.size() > kMaxCached) cache_.clear();
  std::vector<std::unordered_map<std::string, PrefixCounts>> hits;
  std::vector<std::string> missing;
  std::unordered_set<std::string> touched;
  for (const Event& e : events_) {
    hits.push_back(prefixes_of(e.v.title_terms, e.v.keyword_terms));
    for (const auto& h : hits.back())
      if (touched.insert(h.first).second && !cache_.count(h.first)) missing.push_back(h.first);
  }
  std::unordered_map<std::string, PrefixRow> loaded;
  if (!missing.empty() && !io.load(missing, &loaded)) return false;
  for (const std::string& p : missing) cache_[p] = std::move(loaded[p]);

  std::unordered_map<std::string, std::array<bool, kFormatCount>> changed;
  for (const std::string& p : touched) changed[p] = {};
  for (size_t i = 0; i < events_.size(); ++i) {
    const Event& e = events_[i];
    int f = e.v.format;
    if (f < 0) continue;
    for (const auto& h : hits[i]) {
      PrefixRow& row = cache_[h.first];
      std::vector<ListEntry>& list = row.lists[f];
      if (e.add) {
        ListEntry entry{e.v.id, term_score(1.0, h.second.title_tf, h.second.keyword_tf)};
        // A better one goes in; a worse one only where the list holds every match and fewer
        // than a page (a list need hold no more than the best of its matches).
        bool whole = (int64_t)list.size() == row.n[f] && list.size() < kListLow;
        // row.n is raised after this test, so whole is judged on the count before this video. An
        // unlisted row keeps no list.
        if (row.listed && (whole || (!list.empty() && better(entry, list.back())))) {
          list.insert(std::upper_bound(list.begin(), list.end(), entry, better), entry);
          if (list.size() > kListKeep) list.pop_back();
          changed[h.first][f] = true;
        }
        ++row.n[f];
      } else {
        // The count drops even when the row has no list, or when the id was not among the kept
        // entries.
        --row.n[f];
        auto gone = std::find_if(list.begin(), list.end(), [&](const ListEntry& x) { return x.id == e.v.id; });
        if (row.listed && gone != list.end()) list.erase(gone), changed[h.first][f] = true;
      }
    }
  }
  std::vector<KeptRowsIo::Write> writes;
  for (auto& c : changed) {
    PrefixRow& row = cache_[c.first];
    // A row with no matches left is reset, keeping only whether the store holds it. It is still
    // written, then dropped from the cache.
    if (row.total() <= 0) {
      bool stored = row.stored;
      row = PrefixRow();
      row.stored = stored;
    } else if (!row.listed && row.total() > kListFrom && c.first != kEveryVideo) {
      row.listed = true;
      for (int f = 0; f < kFormatCount; ++f)
        if (!fill(io, c.first, f, row)) return false;
      c.second.fill(true);
    } else if (row.listed) {
      for (int f = 0; f < kFormatCount; ++f) {
        // A list is refilled by a full scan when it holds fewer entries than min(count, kListLow),
        // for example after removals.
        if ((int64_t)row.lists[f].size() >= std::min<int64_t>(row.n[f], (int64_t)kListLow)) continue;
        if (!fill(io, c.first, f, row)) return false;
        c.second[f] = true;
      }
    }
    KeptRowsIo::Write w{&c.first, &row, {}};
    std::copy(c.second.begin(), c.second.end(), w.lists);
    writes.push_back(w);
  }
  if (!io.store(writes)) return false;
  // Events are cleared, and rows marked stored, only once the store has accepted the writes.
  events_.clear();
  for (const auto& c : changed) {
    PrefixRow& row = cache_[c.first];
    if (row.total() <= 0) cache_.erase(c.first);
    else row.stored = true;
  }
  return true;
}

bool KeptRows::rebuild(KeptRowsIo& io) {
  forget();
  if (!io.drop_all()) return false;
  // Two passes, so that only the prefixes with lists hold them in memory: counts, then lists.
  std::unordered_map<std::string, PrefixRow> rows;
  // This first scan only counts. The second scan offers scores only for the prefixes that passed
  // kListFrom.
  bool ok = io.matches("", -1, [&](const TermsOf& v) {
    if (v.format < 0) return;
    for (const auto& h : prefixes_of(v.title_terms, v.keyword_terms)) ++rows[h.first].n[v.format];
  });
  if (!ok) return false;
  std::unordered_map<std::string, std::array<Best, kFormatCount>> best;
  for (auto& r : rows)
    if (r.second.total() > kListFrom && r.first != kEveryVideo) r.second.listed = true, best[r.first];
  if (!best.empty()) {
    ok = io.matches("", -1, [&](const TermsOf& v) {
      if (v.format < 0) return;
      for (const auto& h : prefixes_of(v.title_terms, v.keyword_terms)) {
        auto b = best.find(h.first);
        if (b != best.end()) b->second[v.format].offer({v.id, term_score(1.0, h.second.title_tf, h.second.keyword_tf)});
      }
    });
    if (!ok) return false;
  }
  std::vector<KeptRowsIo::Write> writes;
  for (auto& r : rows) {
    auto b = best.find(r.first);
    if (b != best.end())
      for (int f = 0; f < kFormatCount; ++f) r.second.lists[f] = b->second[f].sorted();
    KeptRowsIo::Write w{&r.first, &r.second, {}};
    std::fill(w.lists, w.lists + kFormatCount, r.second.listed);
    writes.push_back(w);
  }
  return io.store(writes);
}

bool KeptRows::rebuild_postings(KeptRowsIo& io) {
  if (!io.postings()) return false;
  PostingsBuilder build(*io.postings());
  bool ok = true;
  // matches() of every video gives them in id order, as the builder needs.
  if (!io.matches("", -1, [&](const TermsOf& v) { ok = ok && build.add(v); })) return false;
  return ok && build.finish();
}
