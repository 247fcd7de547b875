#include "sqlite_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "postings.h"
#include "terms.h"

namespace {

// Relevance: Okapi BM25 with the title weighing four times the keywords and the format column
// nothing, k1 = 1.2 and b = 0. Titles are a few words long, so length normalisation (b) changes
// little, and it is what makes FTS5's own bm25() slow: it looks up every matching row's length
// in a table of its own, five times the cost of the rest of the search. Equal scores keep the
// order the videos were indexed in. Called as kvs_rank(video_terms, number_of_word_phrases,
// counter): it is called once for every match, so it also counts them into the counter (an
// int64 bound as a pointer of type "kvs_counter"), which saves a second pass for the total.
constexpr double kTitleWeight = 4.0, kKeywordWeight = 1.0, kK1 = 1.2;
constexpr int kMaxRankedPhrases = (int)kRankedWords;

struct RankData {
  int phrases = 0;
  double idf[kMaxRankedPhrases];
};

int count_row(const Fts5ExtensionApi*, Fts5Context*, void* n) {
  ++*(sqlite3_int64*)n;
  return SQLITE_OK;
}

void kvs_rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
              sqlite3_value** argv) {
  int words = argc > 0 ? sqlite3_value_int(argv[0]) : api->xPhraseCount(fts);
  if (words > kMaxRankedPhrases) words = kMaxRankedPhrases;
  if (argc > 1)
    if (auto* counter = (sqlite3_int64*)sqlite3_value_pointer(argv[1], "kvs_counter")) ++*counter;
  RankData* data = (RankData*)api->xGetAuxdata(fts, 0);
  // The words' weights known already (from the kept counts): nothing to count.
  const double* known = argc > 2 ? (const double*)sqlite3_value_pointer(argv[2], "kvs_idf") : nullptr;
  if (!data && known) {
    data = new RankData;
    data->phrases = words;
    for (int p = 0; p < words; ++p) data->idf[p] = known[p];
    if (api->xSetAuxdata(fts, data, [](void* d) { delete (RankData*)d; }) != SQLITE_OK) {
      sqlite3_result_error_code(ctx, SQLITE_NOMEM);
      return;
    }
  }
  if (!data) {
    data = new RankData;
    data->phrases = words;
    // One word: its idf is the same for every row and cannot change the order.
    sqlite3_int64 rows = 0;
    if (words > 1) api->xRowCount(fts, &rows);
    for (int p = 0; p < words; ++p) {
      sqlite3_int64 n = 0;
      if (words > 1) api->xQueryPhrase(fts, p, &n, count_row);
      data->idf[p] = words > 1 ? std::log(1.0 + (rows - n + 0.5) / (n + 0.5)) : 1.0;
    }
    if (api->xSetAuxdata(fts, data, [](void* d) { delete (RankData*)d; }) != SQLITE_OK) {
      sqlite3_result_error_code(ctx, SQLITE_NOMEM);
      return;
    }
  }
  int tf[kMaxRankedPhrases][2] = {};
  int n = 0;
  api->xInstCount(fts, &n);
  for (int i = 0; i < n; ++i) {
    int phrase, column, offset;
    if (api->xInst(fts, i, &phrase, &column, &offset) == SQLITE_OK && phrase < data->phrases && column < 2)
      ++tf[phrase][column];
  }
  double score = 0;
  for (int p = 0; p < data->phrases; ++p)
    for (int c = 0; c < 2; ++c)
      if (tf[p][c])
        score += data->idf[p] * (c == 0 ? kTitleWeight : kKeywordWeight) * tf[p][c] * (kK1 + 1) / (tf[p][c] + kK1);
  sqlite3_result_double(ctx, -score);  // ascending order: the best first
}

// Makes kvs_rank() known to a connection.
bool add_rank_function(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_pointer(s, 1, (void*)&api, "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  return api && api->iVersion >= 2 &&
         api->xCreateFunction(api, "kvs_rank", nullptr, kvs_rank, nullptr) == SQLITE_OK;
}

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS roots(path TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS root_labels(path TEXT PRIMARY KEY, label TEXT UNIQUE NOT NULL);"
    // Every file the indexer has read, video or not, so an unchanged one is not read again.
    "CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, root TEXT NOT NULL,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, video INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS videos(id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL,"
    " name TEXT UNIQUE NOT NULL, root TEXT NOT NULL, title TEXT NOT NULL, keywords TEXT NOT NULL,"
    " summary TEXT NOT NULL, format TEXT NOT NULL, size INTEGER NOT NULL, duration INTEGER NOT NULL,"
    " width INTEGER NOT NULL, height INTEGER NOT NULL, thumb_name TEXT NOT NULL,"
    " thumb_width INTEGER NOT NULL, thumb_height INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS videos_thumb ON videos(thumb_name);"
    "CREATE TABLE IF NOT EXISTS thumbs(id INTEGER PRIMARY KEY, jpeg BLOB NOT NULL);"
    // Terms are made by index_terms(): only [a-z0-9_], so the tokenizer splits at blanks alone.
    // Every query word is a prefix: an index of the first 1 to 12 letters of each term answers
    // it without merging the lists of every term that starts with it (two to three times
    // faster for a common word; the index grows by about half).
    "CREATE VIRTUAL TABLE IF NOT EXISTS video_terms USING fts5(title, keywords, format,"
    " tokenize = \"ascii tokenchars '_'\", prefix = '1 2 3 4 5 6 7 8 9 10 11 12');"
    // The best hits of every one-word search, kept ready (best_lists.h): per prefix of every
    // term its matches per format, and for a prefix with many matches each format's best.
    "CREATE TABLE IF NOT EXISTS prefix_counts(prefix TEXT PRIMARY KEY, n0 INTEGER NOT NULL,"
    " n1 INTEGER NOT NULL, n2 INTEGER NOT NULL, n3 INTEGER NOT NULL, n4 INTEGER NOT NULL,"
    " n5 INTEGER NOT NULL, listed INTEGER NOT NULL) WITHOUT ROWID;"
    // (A table with rowids: its lists of a kilobyte pack four to a page, not one.)
    "CREATE TABLE IF NOT EXISTS best_lists(prefix TEXT NOT NULL, format INTEGER NOT NULL,"
    " list BLOB NOT NULL, PRIMARY KEY(prefix, format));"
    // Every term's postings in chunks (postings.h). The row of the empty term marks an index
    // that keeps them: without it, several words are ranked by the full-text table.
    "CREATE TABLE IF NOT EXISTS postings(term TEXT NOT NULL, first INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(term, first)) WITHOUT ROWID;";

#define KVS_VIDEO_COLUMNS                                                                        \
  "v.id, v.name, v.path, v.title, v.keywords, v.summary, v.format, v.size, v.duration, v.width," \
  " v.height, v.thumb_name, v.thumb_width, v.thumb_height"

// Several words with their weights known ($5, from the kept counts): the matches ranked
// without counting each word's matches first.
const char kWeighedSearchSql[] =
    "SELECT " KVS_VIDEO_COLUMNS
    " FROM (SELECT rowid AS id, kvs_rank(video_terms, ?3, ?4, ?5) AS score"
    " FROM video_terms WHERE video_terms MATCH ?1 ORDER BY score, rowid LIMIT ?2)"
    " AS hit JOIN videos v ON v.id = hit.id ORDER BY hit.score, hit.id";
// The postings of every term starting with $1 ($2: $1 followed by a byte above any term's).
const char kPostingsSql[] = "SELECT term, first, data FROM postings WHERE term >= ?1 AND term < ?2 ORDER BY term, first";
const char kPostingsKeptSql[] = "SELECT 1 FROM postings WHERE term = ''";
const char kPrefixRowSql[] = "SELECT n0, n1, n2, n3, n4, n5, listed FROM prefix_counts WHERE prefix = ?1";
// The best hits by rank (computed for every match), the first indexed first among equals.
const char kSearchSql[] =
    "SELECT " KVS_VIDEO_COLUMNS
    " FROM (SELECT rowid AS id, kvs_rank(video_terms, ?3, ?4) AS score"
    " FROM video_terms WHERE video_terms MATCH ?1 ORDER BY score, rowid LIMIT ?2)"
    " AS hit JOIN videos v ON v.id = hit.id ORDER BY hit.score, hit.id";
const char kCountSql[] = "SELECT count(*) FROM video_terms WHERE video_terms MATCH ?1";
const char kVideoByIdSql[] = "SELECT " KVS_VIDEO_COLUMNS " FROM videos v WHERE v.id = ?1";
const char kVideoSql[] = "SELECT " KVS_VIDEO_COLUMNS ", v.root FROM videos v WHERE v.name = ?1";

// A statement of the connection's, prepared on its first use and kept; reset after each use.
// `sql` must be a string constant: its address is the key.
class Stmt {
 public:
  Stmt(SqliteStore::Connection& c, const char* sql) {
    sqlite3_stmt*& kept = c.statements[sql];
    if (!kept) sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr);
    s_ = kept;
  }
  ~Stmt() {
    if (!s_) return;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  bool ok() const { return s_ != nullptr; }
  Stmt& text(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& pointer(int i, void* p, const char* type) {
    sqlite3_bind_pointer(s_, i, p, type, nullptr);
    return *this;
  }
  Stmt& num(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  bool run() { return step() == SQLITE_DONE; }
  int64_t col_num(int i) { return sqlite3_column_int64(s_, i); }
  const unsigned char* col_blob(int i, size_t* size) {
    const void* p = sqlite3_column_blob(s_, i);
    *size = (size_t)sqlite3_column_bytes(s_, i);
    return (const unsigned char*)p;
  }
  std::string col_text(int i) {
    const void* p = sqlite3_column_blob(s_, i);
    return p ? std::string((const char*)p, (size_t)sqlite3_column_bytes(s_, i)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

Clip read_clip(Stmt& s) {
  Clip c;
  c.name = s.col_text(1);
  c.path = s.col_text(2);
  c.title = s.col_text(3);
  c.keywords = s.col_text(4);
  c.summary = s.col_text(5);
  c.format = s.col_text(6);
  c.size = (uint64_t)s.col_num(7);
  c.duration = (int)s.col_num(8);
  c.width = (int)s.col_num(9);
  c.height = (int)s.col_num(10);
  c.thumb_name = s.col_text(11);
  c.thumb_width = (int)s.col_num(12);
  c.thumb_height = (int)s.col_num(13);
  return c;
}

}  // namespace

// Terms and format keys hold only [a-z0-9_], so quoting them is safe.
std::string match_expression(const SearchQuery& q) {
  std::string m = "{title keywords} : (";
  for (size_t i = 0; i < q.terms.size(); ++i) m += (i ? " AND \"" : "\"") + q.terms[i] + "\"*";
  m += ")";
  if (!q.formats.empty()) {
    m += " AND format : (";
    for (size_t i = 0; i < q.formats.size(); ++i) m += (i ? " OR " : "") + q.formats[i];
    m += ")";
  }
  return m;
}

namespace {


}  // namespace

SqliteStore::Connection::~Connection() {
  for (auto& s : statements) sqlite3_finalize(s.second);
  sqlite3_close(db);
}

// A read connection for the length of one call, given back to the pool at its end.
class SqliteStore::Lease {
 public:
  explicit Lease(SqliteStore& store) : store_(store), c_(store.reader()) {}
  ~Lease() {
    if (c_) store_.give_back(c_);
  }
  Connection* operator->() const { return c_; }
  Connection& operator*() const { return *c_; }
  explicit operator bool() const { return c_ != nullptr; }

 private:
  SqliteStore& store_;
  Connection* c_;
};

SqliteStore::~SqliteStore() {
  for (Connection* c : pool_) delete c;
  // An index left with an empty journal can be moved into another's place (README): nothing
  // of it stays behind in a journal beside its old name.
  if (writer_.db) sqlite3_exec(writer_.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
}

bool SqliteStore::open(const std::string& path, bool write, std::string* error) {
  path_ = path;
  if (write) {
    // Journal files at the path without a database are a deleted index's: SQLite would take
    // them for the new file's own and lay the old pages over it.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
      for (const char* end : {"-wal", "-shm"}) unlink((path + end).c_str());
    if (sqlite3_open_v2(path.c_str(), &writer_.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      *error = "cannot open index " + path + ": " + (writer_.db ? sqlite3_errmsg(writer_.db) : "out of memory");
      return false;
    }
    sqlite3_busy_timeout(writer_.db, 5000);
    // WAL: the service keeps answering from the index while the indexer writes to it.
    if (!exec("PRAGMA journal_mode=WAL") || !exec(kSchema)) {
      *error = "cannot set up index " + path + ": " + error_;
      return false;
    }
    return true;
  }
  Lease c(*this);
  if (!c) {
    *error = "cannot open " + path + " as a video index: " + error_;
    return false;
  }
  return true;
}

void SqliteStore::follow_path(std::unique_lock<std::mutex>& lock) {
  // One stat a call (about a microsecond): a replaced index is seen by the next search.
  struct stat st;
  if (stat(path_.c_str(), &st) == 0 && (st.st_dev != file_dev_ || st.st_ino != file_ino_)) {
    file_dev_ = st.st_dev;
    file_ino_ = st.st_ino;
    ++generation_;
    for (Connection* c : pool_) delete c;
    pool_.clear();
    leased_old_ = leased_;
  }
  // While the path holds nothing (deleted, not yet rebuilt) the file already open serves on.
  drained_.wait(lock, [this] { return leased_old_ == 0; });
}

SqliteStore::Connection* SqliteStore::reader() {
  uint64_t generation;
  {
    std::unique_lock<std::mutex> lock(pool_mu_);
    follow_path(lock);
    ++leased_;
    if (!pool_.empty()) {
      Connection* c = pool_.back();
      pool_.pop_back();
      return c;
    }
    generation = generation_;
  }
  auto c = std::make_unique<Connection>();
  c->generation = generation;
  bool ok = sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
  if (!ok) {
    error_ = c->db ? sqlite3_errmsg(c->db) : "out of memory";
    give_back(c.release(), false);
    return nullptr;
  }
  sqlite3_busy_timeout(c->db, 5000);
  // Pages read straight from the mapped file instead of copied by a read call each: searches
  // are about 15 % faster. Address space only; the kernel's page cache holds the pages.
  sqlite3_exec(c->db, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
  if (!Stmt(*c, kCountSql).ok() || !add_rank_function(c->db)) {
    error_ = sqlite3_errmsg(c->db);
    give_back(c.release(), false);
    return nullptr;
  }
  return c.release();
}

void SqliteStore::give_back(Connection* c, bool keep) {
  std::lock_guard<std::mutex> lock(pool_mu_);
  --leased_;
  if (keep && c->generation == generation_) {
    pool_.push_back(c);
    return;
  }
  // Closed before any connection to the newer file opens (follow_path).
  bool old = c->generation < generation_;
  delete c;
  if (old && --leased_old_ == 0) drained_.notify_all();
}

bool SqliteStore::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(writer_.db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error_ = msg ? msg : "unknown error";
  sqlite3_free(msg);
  return false;
}

bool SqliteStore::search_reference(const SearchQuery& q, SearchResult* out, std::string* error) {
  out->hits.clear();
  out->total = 0;
  if (q.terms.empty()) return true;
  Lease c(*this);
  if (!c) {
    *error = "cannot open index " + path_ + ": " + error_;
    return false;
  }
  std::string match = match_expression(q);
  sqlite3_int64 matches = 0;
  Stmt s(*c, kSearchSql);
  s.text(1, match).num(2, (int64_t)q.limit).num(3, (int64_t)q.terms.size()).pointer(4, &matches, "kvs_counter");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out->hits.push_back(read_clip(s));
  bool ok = rc == SQLITE_DONE;
  out->total = q.limit ? (size_t)matches : 0;
  // With no hits asked for, the rank is never computed: count apart.
  if (ok && q.limit == 0) {
    Stmt n(*c, kCountSql);
    n.text(1, match);
    ok = n.step() == SQLITE_ROW;
    if (ok) out->total = (size_t)n.col_num(0);
  }
  if (!ok) *error = std::string("search failed: ") + sqlite3_errmsg(c->db);
  return ok;
}

// From the kept rows, in the caller's read transaction. One word: its counts and, where it has
// lists, the best of the formats asked for. Several words: their matches ranked with weights
// from the kept counts. kRank when the word has too few matches for lists, or the index has no
// kept rows (made before them, or not yet).
SqliteStore::Kept SqliteStore::search_kept(Connection& c, const SearchQuery& q, SearchResult* out) {
  int64_t videos = 0;
  {
    Stmt every(c, kPrefixRowSql);
    if (!every.ok()) return Kept::kRank;
    int rc = every.text(1, kEveryVideo).step();
    if (rc == SQLITE_DONE) return Kept::kRank;
    if (rc != SQLITE_ROW) return Kept::kFailed;
    for (int f = 0; f < kFormatCount; ++f) videos += every.col_num(f);
  }
  if (q.terms.size() > 1) return search_words(c, q, videos, out);
  Stmt row(c, kPrefixRowSql);
  row.text(1, q.terms[0]);
  int rc = row.step();
  if (rc == SQLITE_DONE) return Kept::kAnswered;  // nothing starts with it
  if (rc != SQLITE_ROW) return Kept::kFailed;
  std::vector<int> formats = format_indexes(q.formats);
  if (!row.col_num(kFormatCount)) return Kept::kRank;
  std::vector<std::vector<ListEntry>> lists;
  for (int f : formats) {
    out->total += (size_t)row.col_num(f);
    if (!q.limit || !row.col_num(f)) continue;
    Stmt l(c, "SELECT list FROM best_lists WHERE prefix = ?1 AND format = ?2");
    l.text(1, q.terms[0]).num(2, f);
    lists.emplace_back();
    if (l.step() != SQLITE_ROW || !decode_list(l.col_text(0), &lists.back())) return Kept::kFailed;
  }
  for (const ListEntry& e : merge_lists(lists, q.limit)) {
    Stmt v(c, kVideoByIdSql);
    v.num(1, e.id);
    if (v.step() != SQLITE_ROW) return Kept::kFailed;
    out->hits.push_back(read_clip(v));
  }
  return Kept::kAnswered;
}

// Several words: a word nothing starts with answers at once; otherwise the matches of all are
// ranked as the reference ranks them, with each word's weight from its kept count.
SqliteStore::Kept SqliteStore::search_words(Connection& c, const SearchQuery& q, int64_t videos, SearchResult* out) {
  double idf[kRankedWords];
  for (size_t i = 0; i < q.terms.size(); ++i) {
    Stmt row(c, kPrefixRowSql);
    int rc = row.text(1, q.terms[i]).step();
    if (rc == SQLITE_DONE) return Kept::kAnswered;
    if (rc != SQLITE_ROW) return Kept::kFailed;
    int64_t matching = 0;
    for (int f = 0; f < kFormatCount; ++f) matching += row.col_num(f);
    if (i < kRankedWords) idf[i] = term_idf(videos, matching);
  }
  Stmt kept(c, kPostingsKeptSql);
  if (kept.ok() && kept.step() == SQLITE_ROW) return search_postings(c, q, idf, out);
  std::string match = match_expression(q);
  if (q.limit == 0) {
    Stmt n(c, kCountSql);
    if (n.text(1, match).step() != SQLITE_ROW) return Kept::kFailed;
    out->total = (size_t)n.col_num(0);
    return Kept::kAnswered;
  }
  sqlite3_int64 matches = 0;
  Stmt s(c, kWeighedSearchSql);
  s.text(1, match).num(2, (int64_t)q.limit).num(3, (int64_t)q.terms.size()).pointer(4, &matches, "kvs_counter");
  s.pointer(5, idf, "kvs_idf");
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out->hits.push_back(read_clip(s));
  out->total = (size_t)matches;
  return rc == SQLITE_DONE ? Kept::kAnswered : Kept::kFailed;
}

// Several words from the postings of the terms each starts, intersected and scored here.
SqliteStore::Kept SqliteStore::search_postings(Connection& c, const SearchQuery& q, const double* idf, SearchResult* out) {
  thread_local std::vector<WordPostings> words;  // their memory reused from search to search
  words.resize(q.terms.size());
  for (size_t i = 0; i < q.terms.size(); ++i) {
    words[i].clear();
    Stmt s(c, kPostingsSql);
    s.text(1, q.terms[i]).text(2, q.terms[i] + "\x7f");
    std::string term;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      size_t n = 0;
      const unsigned char* t = s.col_blob(0, &n);
      if (!words[i].runs() || term.compare(0, std::string::npos, (const char*)t, n) != 0) {
        term.assign((const char*)t, n);
        words[i].begin_run();
      }
      const unsigned char* data = s.col_blob(2, &n);
      if (!decode_chunk(data, n, s.col_num(1), &words[i].all)) return Kept::kFailed;
    }
    if (rc != SQLITE_DONE) return Kept::kFailed;
  }
  std::vector<double> weights(idf, idf + std::min(q.terms.size(), kRankedWords));
  std::vector<int> formats = q.formats.empty() ? std::vector<int>() : format_indexes(q.formats);
  std::vector<ListEntry> best = rank_postings(words, weights, formats, q.limit, &out->total);
  for (WordPostings& w : words) w.clear();
  for (const ListEntry& e : best) {
    Stmt v(c, kVideoByIdSql);
    v.num(1, e.id);
    if (v.step() != SQLITE_ROW) return Kept::kFailed;
    out->hits.push_back(read_clip(v));
  }
  return Kept::kAnswered;
}

bool SqliteStore::search(const SearchQuery& q, SearchResult* out, std::string* error) {
  out->hits.clear();
  out->total = 0;
  if (q.terms.empty()) return true;
  if (ranked_mode()) return search_reference(q, out, error);
  Kept k;
  {
    Lease c(*this);
    if (!c) {
      *error = "cannot open index " + path_ + ": " + error_;
      return false;
    }
    // One read transaction: the counts, the lists and the videos of one version of the index.
    if (!Stmt(*c, "BEGIN").run()) return *error = std::string("search failed: ") + sqlite3_errmsg(c->db), false;
    k = search_kept(*c, q, out);
    if (k == Kept::kFailed) *error = std::string("search failed: ") + sqlite3_errmsg(c->db);
    Stmt(*c, "COMMIT").run();
  }
  if (k == Kept::kRank) return search_reference(q, out, error);
  if (k == Kept::kFailed) out->hits.clear(), out->total = 0;
  return k == Kept::kAnswered;
}

bool SqliteStore::find_video(const std::string& name, Clip* out) {
  Lease c(*this);
  if (!c) return false;
  Stmt s(*c, kVideoSql);
  s.text(1, name);
  if (s.step() != SQLITE_ROW) return false;
  *out = read_clip(s);
  out->root = s.col_text(14);
  return true;
}

bool SqliteStore::find_thumb(const std::string& name, std::string* jpeg) {
  Lease c(*this);
  if (!c) return false;
  Stmt s(*c, "SELECT t.jpeg FROM videos v JOIN thumbs t ON t.id = v.id WHERE v.thumb_name = ?1 LIMIT 1");
  s.text(1, name);
  if (s.step() != SQLITE_ROW) return false;
  *jpeg = s.col_text(0);
  return true;
}

size_t SqliteStore::count() {
  Lease c(*this);
  if (!c) return 0;
  Stmt s(*c, "SELECT count(*) FROM videos");
  return s.step() == SQLITE_ROW ? (size_t)s.col_num(0) : 0;
}

// The kept rows as the writer reads and writes them, in its transaction.
class SqliteStore::KeptIo : public KeptRowsIo, public PostingsIo {
 public:
  PostingsIo* postings() override { return this; }
  bool load_chunks(const std::vector<std::pair<std::string, int64_t>>& from,
                   std::unordered_map<std::string, std::vector<Chunk>>* out) override {
    static const char kLoad[] =
        "SELECT first, data FROM postings WHERE term = ?1 AND first >= coalesce((SELECT max(first) FROM postings"
        " WHERE term = ?1 AND first <= ?2), -9223372036854775807 - 1) ORDER BY first";
    for (const auto& f : from) {
      Stmt s(c_, kLoad);
      s.text(1, f.first).num(2, f.second);
      int rc;
      while ((rc = s.step()) == SQLITE_ROW) (*out)[f.first].push_back({s.col_num(0), s.col_text(1)});
      if (rc != SQLITE_DONE) return failed();
    }
    return true;
  }
  bool store_chunks(const std::vector<ChunkWrite>& writes) override {
    for (const ChunkWrite& w : writes) {
      bool ok = w.data ? Stmt(c_, "INSERT OR REPLACE INTO postings VALUES(?1, ?2, ?3)").text(1, *w.term).num(2, w.first).blob(3, *w.data).run()
                       : Stmt(c_, "DELETE FROM postings WHERE term = ?1 AND first = ?2").text(1, *w.term).num(2, w.first).run();
      if (!ok) return failed();
    }
    return true;
  }
  explicit KeptIo(SqliteStore& s) : s_(s), c_(s.writer_) {}
  bool load(const std::vector<std::string>& prefixes, std::unordered_map<std::string, PrefixRow>* out) override {
    for (const std::string& p : prefixes) {
      Stmt r(c_, kPrefixRowSql);
      r.text(1, p);
      int rc = r.step();
      if (rc == SQLITE_DONE) continue;
      if (rc != SQLITE_ROW) return failed();
      PrefixRow& row = (*out)[p];
      row.stored = true;
      for (int f = 0; f < kFormatCount; ++f) row.n[f] = r.col_num(f);
      row.listed = r.col_num(kFormatCount) != 0;
      if (!row.listed) continue;
      Stmt l(c_, "SELECT format, list FROM best_lists WHERE prefix = ?1");
      l.text(1, p);
      while ((rc = l.step()) == SQLITE_ROW) {
        int64_t f = l.col_num(0);
        if (f < 0 || f >= kFormatCount || !decode_list(l.col_text(1), &row.lists[f])) return failed();
      }
      if (rc != SQLITE_DONE) return failed();
    }
    return true;
  }
  bool store(const std::vector<Write>& rows) override {
    for (const Write& w : rows) {
      if (w.row->total() <= 0) {
        if (!Stmt(c_, "DELETE FROM prefix_counts WHERE prefix = ?1").text(1, *w.prefix).run() ||
            !Stmt(c_, "DELETE FROM best_lists WHERE prefix = ?1").text(1, *w.prefix).run())
          return failed();
        continue;
      }
      static const char kInsert[] = "INSERT INTO prefix_counts VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
      static const char kUpdate[] =
          "UPDATE prefix_counts SET n0 = ?2, n1 = ?3, n2 = ?4, n3 = ?5, n4 = ?6, n5 = ?7, listed = ?8 WHERE prefix = ?1";
      Stmt r(c_, w.row->stored ? kUpdate : kInsert);
      r.text(1, *w.prefix);
      for (int f = 0; f < kFormatCount; ++f) r.num(2 + f, w.row->n[f]);
      if (!r.num(8, w.row->listed).run()) return failed();
      for (int f = 0; f < kFormatCount; ++f) {
        if (!w.lists[f]) continue;
        bool ok = w.row->listed
                      ? Stmt(c_, "INSERT OR REPLACE INTO best_lists VALUES(?1, ?2, ?3)")
                            .text(1, *w.prefix).num(2, f).blob(3, encode_list(w.row->lists[f])).run()
                      : Stmt(c_, "DELETE FROM best_lists WHERE prefix = ?1 AND format = ?2").text(1, *w.prefix).num(2, f).run();
        if (!ok) return failed();
      }
    }
    return true;
  }
  bool matches(const std::string& prefix, int format, const std::function<void(const TermsOf&)>& each) override {
    static const char kAll[] = "SELECT rowid, format, title, keywords FROM video_terms";
    static const char kSome[] = "SELECT rowid, format, title, keywords FROM video_terms WHERE video_terms MATCH ?1";
    Stmt s(c_, prefix.empty() ? kAll : kSome);
    if (!prefix.empty()) {
      SearchQuery q;
      q.terms = {prefix};
      if (format >= 0) {
        size_t n = 0;
        q.formats = {all_formats(&n)[format].key};
      }
      s.text(1, match_expression(q));
    }
    int rc;
    TermsOf v;
    while ((rc = s.step()) == SQLITE_ROW) {
      v.id = s.col_num(0);
      v.format = format_index(s.col_text(1));
      v.title_terms = s.col_text(2);
      v.keyword_terms = s.col_text(3);
      each(v);
    }
    return rc == SQLITE_DONE || failed();
  }
  bool drop_all() override { return s_.exec("DELETE FROM prefix_counts; DELETE FROM best_lists;"); }

 private:
  bool failed() {
    s_.error_ = sqlite3_errmsg(c_.db);
    return false;
  }
  SqliteStore& s_;
  Connection& c_;
};

bool SqliteStore::begin() {
  if (!exec("BEGIN IMMEDIATE")) return false;
  // Another writer's changes since our last transaction make the rows we keep stale.
  Stmt v(writer_, "PRAGMA data_version");
  int64_t version = v.step() == SQLITE_ROW ? v.col_num(0) : -1;
  if (version != data_version_ || version < 0) kept_.forget();
  data_version_ = version;
  if (kept_checked_) return true;
  // A batch reads and writes the rows of a thousand prefixes: keep the pages at hand.
  if (!exec("PRAGMA cache_size = -65536")) return false;
  // An index made before the kept rows existed gets them now, once.
  bool missing;
  {
    Stmt rows(writer_, "SELECT EXISTS(SELECT 1 FROM prefix_counts), EXISTS(SELECT 1 FROM videos)");
    if (rows.step() != SQLITE_ROW) return error_ = sqlite3_errmsg(writer_.db), false;
    missing = !rows.col_num(0) && rows.col_num(1);
  }
  KeptIo io(*this);
  if (missing && !kept_.rebuild(io)) return false;
  // Likewise the postings; the row of the empty term says they are there.
  {
    Stmt p(writer_, kPostingsKeptSql);
    int rc = p.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return error_ = sqlite3_errmsg(writer_.db), false;
    if (rc == SQLITE_DONE) {
      if (!exec("DELETE FROM postings")) return false;
      if (!kept_.rebuild_postings(io) || !exec("INSERT INTO postings VALUES('', 0, x'')")) return false;
    }
  }
  kept_.keep_postings(true);
  kept_checked_ = true;
  return true;
}

// The generation is the file header's user_version: every reader sees the committed one, and it
// changes in the same transaction as the videos (and their kept lists).
bool SqliteStore::commit() {
  KeptIo io(*this);
  if (!kept_.flush(io)) {
    kept_.forget();
    return false;
  }
  Stmt s(writer_, "PRAGMA user_version");
  std::string bump = "PRAGMA user_version = " + std::to_string(s.step() == SQLITE_ROW ? s.col_num(0) + 1 : 1);
  return exec(bump.c_str()) && exec("COMMIT");
}

bool SqliteStore::status(size_t* videos, uint64_t* generation, std::string* error) {
  Lease c(*this);
  if (!c) {
    *error = "index unreachable: " + error_;
    return false;
  }
  Stmt n(*c, "SELECT count(*) FROM videos"), g(*c, "PRAGMA user_version");
  if (n.step() != SQLITE_ROW || g.step() != SQLITE_ROW) {
    *error = std::string("index unreadable: ") + sqlite3_errmsg(c->db);
    return false;
  }
  *videos = (size_t)n.col_num(0);
  *generation = (uint64_t)g.col_num(0);
  return true;
}

bool SqliteStore::add_root(const std::string& root) {
  return Stmt(writer_, "INSERT OR IGNORE INTO roots(path) VALUES(?1)").text(1, root).run();
}

std::map<std::string, std::string> SqliteStore::root_labels() {
  std::map<std::string, std::string> out;
  Stmt s(writer_, "SELECT path, label FROM root_labels");
  while (s.step() == SQLITE_ROW) out[s.col_text(0)] = s.col_text(1);
  return out;
}

bool SqliteStore::set_root_label(const std::string& root, const std::string& label) {
  Stmt s(writer_, "INSERT OR REPLACE INTO root_labels(path, label) VALUES(?1, ?2)");
  return s.text(1, root).text(2, label).run() || (error_ = sqlite3_errmsg(writer_.db), false);
}

std::map<std::string, KnownFile> SqliteStore::known_files(const std::string& root) {
  std::map<std::string, KnownFile> out;
  Stmt s(writer_, "SELECT path, size, mtime, video FROM files WHERE root = ?1");
  s.text(1, root);
  while (s.step() == SQLITE_ROW) {
    KnownFile& k = out[s.col_text(0)];
    k.size = (uint64_t)s.col_num(1);
    k.mtime = s.col_num(2);
    k.video = s.col_num(3) != 0;
  }
  return out;
}

bool SqliteStore::put_video(const IndexedVideo& v) {
  const Clip& c = v.clip;
  if (!remove_file(c.path)) return false;
  Stmt ins(writer_,
           "INSERT INTO videos(path, name, root, title, keywords, summary, format, size, duration,"
           " width, height, thumb_name, thumb_width, thumb_height)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  ins.text(1, c.path).text(2, c.name).text(3, v.root).text(4, c.title).text(5, c.keywords);
  ins.text(6, c.summary).text(7, c.format).num(8, (int64_t)c.size).num(9, c.duration);
  ins.num(10, c.width).num(11, c.height).text(12, v.thumb.empty() ? std::string() : c.thumb_name);
  ins.num(13, c.thumb_width).num(14, c.thumb_height);
  if (!ins.run()) return error_ = sqlite3_errmsg(writer_.db), false;
  TermsOf kept{sqlite3_last_insert_rowid(writer_.db), format_index(c.format), index_terms(c.title),
               index_terms(c.keywords)};
  int64_t id = kept.id;
  Stmt terms(writer_, "INSERT INTO video_terms(rowid, title, keywords, format) VALUES(?1, ?2, ?3, ?4)");
  terms.num(1, id).text(2, kept.title_terms).text(3, kept.keyword_terms).text(4, c.format);
  if (!terms.run()) return error_ = sqlite3_errmsg(writer_.db), false;
  kept_.added(kept);
  if (kept_.due()) {
    KeptIo io(*this);
    if (!kept_.flush(io)) return false;
  }
  if (!v.thumb.empty() && !Stmt(writer_, "INSERT INTO thumbs(id, jpeg) VALUES(?1, ?2)").num(1, id).blob(2, v.thumb).run())
    return error_ = sqlite3_errmsg(writer_.db), false;
  Stmt f(writer_, "INSERT OR REPLACE INTO files(path, root, size, mtime, video) VALUES(?1, ?2, ?3, ?4, 1)");
  f.text(1, c.path).text(2, v.root).num(3, (int64_t)c.size).num(4, v.mtime);
  if (!f.run()) return error_ = sqlite3_errmsg(writer_.db), false;
  return true;
}

bool SqliteStore::put_rejected(const std::string& path, const std::string& root, uint64_t size,
                               int64_t mtime) {
  if (!remove_file(path)) return false;
  Stmt f(writer_, "INSERT OR REPLACE INTO files(path, root, size, mtime, video) VALUES(?1, ?2, ?3, ?4, 0)");
  f.text(1, path).text(2, root).num(3, (int64_t)size).num(4, mtime);
  return f.run() || (error_ = sqlite3_errmsg(writer_.db), false);
}

bool SqliteStore::remove_file(const std::string& path) {
  int64_t id = -1;
  {
    Stmt s(writer_, "SELECT id FROM videos WHERE path = ?1");
    s.text(1, path);
    if (s.step() == SQLITE_ROW) id = s.col_num(0);
  }
  bool ok = true;
  if (id >= 0) {
    Stmt s(writer_, "SELECT format, title, keywords FROM video_terms WHERE rowid = ?1");
    if (s.num(1, id).step() == SQLITE_ROW)
      kept_.removed({id, format_index(s.col_text(0)), s.col_text(1), s.col_text(2)});
  }
  if (kept_.due()) {
    KeptIo io(*this);
    if (!kept_.flush(io)) return false;
  }
  if (id >= 0) {
    ok = Stmt(writer_, "DELETE FROM video_terms WHERE rowid = ?1").num(1, id).run() &&
         Stmt(writer_, "DELETE FROM thumbs WHERE id = ?1").num(1, id).run() &&
         Stmt(writer_, "DELETE FROM videos WHERE id = ?1").num(1, id).run();
  }
  ok = ok && Stmt(writer_, "DELETE FROM files WHERE path = ?1").text(1, path).run();
  if (!ok) error_ = sqlite3_errmsg(writer_.db);
  return ok;
}

bool SqliteStore::optimize() {
  return exec("INSERT INTO video_terms(video_terms) VALUES('optimize')");
}

bool SqliteStore::clear() {
  kept_.forget();
  return exec("DELETE FROM prefix_counts; DELETE FROM best_lists; DELETE FROM postings WHERE term <> '';"
              " DELETE FROM video_terms; DELETE FROM thumbs;"
              " DELETE FROM videos; DELETE FROM files; DELETE FROM roots; DELETE FROM root_labels;");
}
