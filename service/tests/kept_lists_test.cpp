// The best hits kept ready answer every search exactly as ranking every match does: the same
// hits in the same order with the same total, on SQLite and on PostgreSQL (a private server
// started around this program by pg-server.sh), on a library large enough that the lists are
// cut, and still after videos are added, changed and removed by other writers.
#include <gtest/gtest.h>

#include <random>

#include "fixture_index.h"
#include "pg_store.h"
#include "request.h"

namespace {

// Many videos share words (one is in every title: ties by index order), some words are prefixes
// of others, accents, symbols, title against keywords, words repeated in one title.
const char* const kWords[] = {"cat", "cats", "catalogue", "dog", "harbour", "M\xfcnchen", "munich", "Z\xfcrich",
                              "c++", "tom", "&", "jerry", "rain", "train", "Stra\xdf" "e", "\xc6sop", "night",
                              "evening", "sample", "clip", "zebra", "rare"};
const char* const kFormats[] = {"avi", "flash", "mpeg", "msmedia", "quicktime", "realmedia"};

IndexedVideo video(std::mt19937& rng, const std::string& name) {
  IndexedVideo v;
  Clip& c = v.clip;
  size_t tw = 1 + rng() % 5, kw = rng() % 4;
  c.title = "Video";
  // The last words are rare: a prefix with few matches is ranked at search time.
  for (size_t k = 0; k < tw; ++k) c.title += std::string(" ") + kWords[rng() % (rng() % 8 ? 20 : 22)];
  for (size_t k = 0; k < kw; ++k) c.keywords += std::string(k ? " " : "") + kWords[rng() % 20];
  // One format far rarer than the others: its lists hold every match, or fewer than a page.
  c.format = rng() % 30 ? kFormats[rng() % 5] : kFormats[5];
  c.name = name;
  c.path = "/nonexistent/" + name;
  c.summary = "Generated " + name;
  v.root = "/nonexistent";
  return v;
}

std::vector<std::string> names(const SearchResult& r) {
  std::vector<std::string> out;
  for (const Clip& c : r.hits) out.push_back(c.name);
  return out;
}

// The searches compared: one word common enough that its lists are cut in every format, its
// prefixes, a word with few matches, accents and symbols, formats alone, combined, repeated and
// unknown, two and three words, words that match nothing, fewer results and none.
const char* const kRequests[] = {
    "query=video&results=50",
    "query=VIDEO&results=50&format=avi",
    "query=video&results=50&format=avi&format=realmedia&format=mpeg",
    "query=video&results=50&format=flash&format=flash",
    "query=video&results=50&format=divx",
    "query=video&results=50&format=divx&format=msmedia",
    "query=v&results=50",
    "query=c&results=50",
    "query=ca&results=50&format=quicktime",
    "query=cat&results=50",
    "query=cats&results=50&format=avi&format=flash",
    "query=catalogue&results=50",
    "query=munchen&results=50",
    "query=M%dcNCHEN&results=20&format=mpeg",
    "query=strasse&results=50",
    "query=aesop&results=50",
    "query=c%2B%2B&results=50",
    "query=c%2B&results=50&format=msmedia",
    "query=%26&results=50",
    "query=zebra&results=50",
    "query=zeb&results=50&format=avi",
    "query=rare&results=50",
    "query=rain&results=7",
    "query=train&results=1",
    "query=dog&results=0",
    "query=dog&results=0&format=avi",
    "query=cat+dog&results=50",
    "query=tom+%26+jerry&results=50",
    "query=video+rain&results=50&format=realmedia",
    "query=sample+clip+night&results=50",
    "query=c+zebra&results=50",
    "query=cat+rare&results=50&format=avi&format=flash",
    "query=v+c+r&results=50",
    "query=ca+do&results=50",
    "query=cat+cats&results=50&format=mpeg",
    "query=cat+cat&results=50",
    "query=video+video+c&results=50&format=quicktime&format=avi",
    "query=munchen+z%fcrich&results=50",
    "query=c%2B%2B+tom&results=50",
    "query=%26+jerry+tom&results=3",
    "query=video+cat&results=0",
    "query=video+cat&results=1&format=realmedia",
    "query=video+rare&results=50",
    "query=v+e&results=50",
    "query=cat+zzz&results=50",
    "query=nothing-like-this&results=50",
    "query=catz&results=50",
    "query=video+nothing&results=50",
};

// Every request answered by the kept lists as by the reference ranking, and the common word's
// answer a full page (so two empty answers cannot pass as alike).
template <class Store>
void expect_as_reference(Store& store) {
  for (const char* request : kRequests) {
    SCOPED_TRACE(request);
    SearchRequest req = parse_search_request(request);
    size_t limit = (size_t)std::min(req.results, kMaxResults);
    SearchQuery q = make_search_query(query_words(req.query), req.formats, limit);
    SearchResult kept, reference;
    std::string error;
    ASSERT_TRUE(store.search(q, &kept, &error)) << error;
    ASSERT_TRUE(store.search_reference(q, &reference, &error)) << error;
    EXPECT_EQ(kept.total, reference.total);
    EXPECT_EQ(names(kept), names(reference));
  }
  SearchResult all;
  std::string error;
  ASSERT_TRUE(store.search(make_search_query({"video"}, {}, 50), &all, &error));
  EXPECT_EQ(all.hits.size(), 50u);
  EXPECT_GT(all.total, 6 * kListKeep);
}

// Writes through the path `index` takes: put_video and remove_file, a commit every 32 changes.
class Writer {
 public:
  explicit Writer(const std::string& where) {
    std::string error;
    if (where.find("://") != std::string::npos) {
      auto pg = std::make_unique<PgStore>();
      if (pg->open(where, true, &error)) w_ = std::move(pg);
    } else {
      auto lite = std::make_unique<SqliteStore>();
      if (lite->open(where, true, &error)) w_ = std::move(lite);
    }
    EXPECT_TRUE(w_) << error;
  }
  void put(const IndexedVideo& v) { step([&] { return w_->put_video(v); }); }
  void remove(const std::string& name) { step([&] { return w_->remove_file("/nonexistent/" + name); }); }
  void commit() {
    if (open_) EXPECT_TRUE(w_->commit()) << w_->last_error();
    open_ = false;
    n_ = 0;
  }
  WritableStore& store() { return *w_; }

 private:
  template <class F>
  void step(F f) {
    if (!open_) ASSERT_TRUE(open_ = w_->begin()) << w_->last_error();
    EXPECT_TRUE(f()) << w_->last_error();
    if (++n_ == 32) commit();
  }
  std::unique_ptr<WritableStore> w_;
  bool open_ = false;
  int n_ = 0;
};

// One store through a life: filled, searched, then changed by two writers in turn (each must see
// the other's changes), with the best hits of the common words removed so their lists refill.
template <class Store>
void run_life(const std::string& where, const std::function<void(const std::vector<IndexedVideo>&)>& first_load) {
  std::mt19937 rng(99);
  std::vector<IndexedVideo> first;
  for (int i = 0; i < 3000; ++i) {
    first.push_back(video(rng, "gen/" + std::to_string(i)));
    // Twins: equal texts, equal scores, ordered by when they were indexed.
    if (i % 40 == 39) first.back().clip.title = first[i - 1].clip.title, first.back().clip.keywords = first[i - 1].clip.keywords;
  }
  first_load(first);
  Store reader;
  std::string error;
  ASSERT_TRUE(reader.open(where, false, &error)) << error;
  {
    SCOPED_TRACE("first load");
    expect_as_reference(reader);
  }
  Writer a(where), b(where);
  // The best hits of words with cut lists go, twice a page of each format, so their lists drop
  // below what a page needs and are filled again.
  for (const char* word : {"video", "c"})
    for (int round = 0; round < 2; ++round) {
      for (const char* format : kFormats) {
        SearchResult best;
        ASSERT_TRUE(reader.search_reference(make_search_query({word}, {format}, 50), &best, &error)) << error;
        for (const Clip& c : best.hits) a.remove(c.name);
      }
      a.commit();
    }
  {
    SCOPED_TRACE("best hits removed");
    expect_as_reference(reader);
  }
  // Another writer changes videos (a change is a new version: it goes to the end of the order)
  // and adds some that beat everything; then the first goes on from what it had read.
  for (int i = 0; i < 200; ++i) {
    IndexedVideo v = video(rng, "gen/" + std::to_string(i * 7));
    if (i % 3 == 0) v.clip.title = "Cat cat cats video Video";
    b.put(v);
  }
  b.commit();
  for (int i = 0; i < 300; ++i) {
    IndexedVideo v = video(rng, "more/" + std::to_string(i));
    if (i % 4 == 0) v.clip.title = "Video video video c++ C++ Cat";
    a.put(v);
    if (i % 5 == 0) a.remove("gen/" + std::to_string(i * 3 + 1));
  }
  a.commit();
  {
    SCOPED_TRACE("changed by two writers");
    expect_as_reference(reader);
  }
  // Every video gone: nothing is left to answer from.
  for (int i = 0; i < 3000; ++i) b.remove("gen/" + std::to_string(i));
  for (int i = 0; i < 300; ++i) b.remove("more/" + std::to_string(i));
  b.commit();
  SearchResult none;
  ASSERT_TRUE(reader.search(make_search_query({"video"}, {}, 50), &none, &error)) << error;
  EXPECT_EQ(none.total, 0u);
  EXPECT_TRUE(none.hits.empty());
}

TEST(KeptLists, AnswerAsTheReferenceOnSqlite) {
  std::string db = temp_path("kept") + ".db";
  run_life<SqliteStore>(db, [&](const std::vector<IndexedVideo>& videos) {
    Writer w(db);
    for (const IndexedVideo& v : videos) w.put(v);
    w.commit();
  });
  remove_index(db);
}

TEST(KeptLists, AnIndexMadeBeforeTheListsGetsThemAtTheNextRun) {
  std::string db = temp_path("old") + ".db";
  {
    Writer w(db);
    std::mt19937 rng(5);
    for (int i = 0; i < 1000; ++i) w.put(video(rng, "old/" + std::to_string(i)));
    w.commit();
  }
  // As an index written before the kept rows and the postings: none of them.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "DROP TABLE prefix_counts; DROP TABLE best_lists; DROP TABLE postings;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  SqliteStore reader;
  std::string error;
  ASSERT_TRUE(reader.open(db, false, &error)) << error;
  SearchResult r;
  ASSERT_TRUE(reader.search(make_search_query({"video"}, {}, 50), &r, &error)) << error;
  EXPECT_EQ(r.total, 1000u);  // ranked: the old index still answers
  ASSERT_TRUE(reader.search(make_search_query({"video", "c"}, {}, 50), &r, &error)) << error;
  EXPECT_GT(r.total, 0u);
  {
    Writer w(db);
    w.remove("old/3");
    w.commit();
  }
  SqliteStore after;
  ASSERT_TRUE(after.open(db, false, &error)) << error;
  expect_as_reference(after);
  remove_index(db);
}


TEST(KeptLists, AnswerAsTheReferenceOnPostgresql) {
  const char* url = getenv("KVS_PG_URL");
  ASSERT_TRUE(url) << "run under pg-server.sh";
  run_life<PgStore>(url, [&](const std::vector<IndexedVideo>& videos) {
    // The first half by COPY (the bulk load), the rest as `index` adds them.
    PgStore w;
    std::string error;
    ASSERT_TRUE(w.open(url, true, &error)) << error;
    size_t i = 0;
    ASSERT_TRUE(w.bulk_add([&](IndexedVideo* v) { return i < videos.size() / 2 && (*v = videos[i++], true); }))
        << w.last_error();
    Writer more(url);
    for (; i < videos.size(); ++i) more.put(videos[i]);
    more.commit();
  });
}


}  // namespace
