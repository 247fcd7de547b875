/*
 * Keeps the video index in one SQLite file and answers searches and lookups from it. kSchema sets
 * up the tables when the file is opened for writing. A video's row id in videos is also the rowid
 * of its video_terms entry and the id of its thumbs row, and put_video and remove_file keep the
 * three tables in step. Each read borrows its own connection from a mutex-guarded pool (reader,
 * give_back), so several threads can query at once. Every write goes through the single writer_
 * connection, which exists only after open with write set; begin and commit wrap a batch of writes
 * in one transaction.
 */
#include "sqlite_store.h"

#include <cstring>

#include "terms.h"

namespace {

// Every statement is IF NOT EXISTS, so running the schema on each writable open of an existing
// index changes nothing. prefix = '1 2 3' makes FTS5 keep indexes for one- to three-character
// prefixes, which serve the starred terms that match_expression builds.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS roots(path TEXT PRIMARY KEY);"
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
    "CREATE VIRTUAL TABLE IF NOT EXISTS video_terms USING fts5(title, keywords, format,"
    " tokenize = \"ascii tokenchars '_'\", prefix = '1 2 3');";

// These are the fourteen columns in the order read_clip reads them: index 0 (the id) is skipped
// and 1 to 13 fill the Clip. find_video adds v.root as index 14.
const char kVideoColumns[] =
    "v.id, v.name, v.path, v.title, v.keywords, v.summary, v.format, v.size, v.duration, v.width,"
    " v.height, v.thumb_name, v.thumb_width, v.thumb_height";

// A prepared statement that finalizes itself.
class Stmt {
 public:
  // A failed prepare leaves s_ null. ok() reports that, and step() then returns SQLITE_ERROR, so
  // run() is false.
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Stmt() { sqlite3_finalize(s_); }
  bool ok() const { return s_ != nullptr; }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so temporaries such as the string
    // index_terms returns can be bound and dropped before step.
    sqlite3_bind_text(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, const std::string& v) {
    sqlite3_bind_blob(s_, i, v.data(), (int)v.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& num(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  bool run() { return step() == SQLITE_DONE; }
  int64_t col_num(int i) { return sqlite3_column_int64(s_, i); }
  std::string col_text(int i) {
    // Reading through column_blob returns thumbnail JPEG bytes and text whole, embedded zero bytes
    // included. A NULL column gives an empty string.
    const void* p = sqlite3_column_blob(s_, i);
    return p ? std::string((const char*)p, (size_t)sqlite3_column_bytes(s_, i)) : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// Expects a row in kVideoColumns order. The id and root are not set here.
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

// The FTS5 query of a search. Terms and format keys hold only [a-z0-9_], so quoting them is safe.
std::string match_expression(const SearchQuery& q) {
  // For terms {cat, dog} and formats {mp4, webm} this builds {title keywords} : ("cat"* AND
  // "dog"*) AND format : (mp4 OR webm). Every term must begin a word of the title or keywords, and
  // any one of the formats is enough.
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

}  // namespace

SqliteStore::~SqliteStore() {
  for (sqlite3* db : pool_) sqlite3_close(db);
  if (writer_) sqlite3_close(writer_);
}

bool SqliteStore::open(const std::string& path, bool write, std::string* error) {
  path_ = path;
  sqlite3* db = nullptr;
  // A writable open creates a missing file; a read-only open fails on one. SQLITE_OPEN_NOMUTEX
  // leaves out SQLite's per-connection locking, so a reader connection must be used only by the
  // thread that took it from the pool.
  int flags = write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    *error = "cannot open index " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    // sqlite3_open_v2 can hand back a connection even when it fails, and that connection must
    // still be closed. Closing a null one does nothing.
    sqlite3_close(db);
    return false;
  }
  // Waits up to five seconds on a locked database, for instance while a commit is under way,
  // instead of failing at once with SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  if (write) {
    writer_ = db;
    // WAL: the service keeps answering from the index while the indexer writes to it.
    if (!exec("PRAGMA journal_mode=WAL") || !exec(kSchema)) {
      *error = "cannot set up index " + path + ": " + error_;
      return false;
    }
    return true;
  }
  // A read-only open checks that the file has a videos table, since preparing this query fails
  // otherwise. The checked connection becomes the first idle reader in the pool.
  Stmt check(db, "SELECT count(*) FROM videos");
  if (!check.ok()) {
    *error = path + " is not a video index: " + sqlite3_errmsg(db);
    sqlite3_close(db);
    return false;
  }
  give_back(db);
  return true;
}

// Hands out an idle connection, or opens a new one on path_ when none is idle, so the pool grows
// to the largest number of reads running at once. The mutex covers only the pool, so opening a
// connection does not hold up other threads. Returns null when the file cannot be opened.
sqlite3* SqliteStore::reader() {
  {
    std::lock_guard<std::mutex> lock(pool_mu_);
    if (!pool_.empty()) {
      sqlite3* db = pool_.back();
      pool_.pop_back();
      return db;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  return db;
}

void SqliteStore::give_back(sqlite3* db) {
  std::lock_guard<std::mutex> lock(pool_mu_);
  pool_.push_back(db);
}

// Runs one or more statements on the writer and keeps SQLite's message in error_ for last_error().
// It needs a store opened for writing.
bool SqliteStore::exec(const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(writer_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  error_ = msg ? msg : "unknown error";
  sqlite3_free(msg);
  return false;
}

// out is emptied first, so a failed search leaves no stale hits. A query without terms matches
// nothing and succeeds without touching the index.
bool SqliteStore::search(const SearchQuery& q, SearchResult* out, std::string* error) {
  out->hits.clear();
  out->total = 0;
  if (q.terms.empty()) return true;
  sqlite3* db = reader();
  if (!db) {
    *error = "cannot open index " + path_;
    return false;
  }
  std::string match = match_expression(q);
  // The inner query ranks and limits on the FTS table alone, so only the rows kept are joined with
  // videos. bm25 weighs title matches four times keyword matches and gives format no weight. Lower
  // scores mean better matches, so ascending order puts the best first, and rowid breaks ties. The
  // outer ORDER BY repeats that order, because the join need not keep it.
  std::string sql = std::string("SELECT ") + kVideoColumns +
                    " FROM (SELECT rowid AS id, bm25(video_terms, 4.0, 1.0, 0.0) AS score"
                    " FROM video_terms WHERE video_terms MATCH ?1 ORDER BY score, rowid LIMIT ?2)"
                    " AS hit JOIN videos v ON v.id = hit.id ORDER BY hit.score, hit.id";
  bool ok = true;
  {
    // The scope finalizes the statements before the connection goes back to the pool.
    Stmt s(db, sql.c_str());
    s.text(1, match).num(2, (int64_t)q.limit);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) out->hits.push_back(read_clip(s));
    ok = rc == SQLITE_DONE;
    if (ok) out->total = out->hits.size();
    // Fewer hits than asked for are all of them; otherwise count the rest.
    if (ok && (q.limit == 0 || out->hits.size() == q.limit)) {
      // With limit 20 and 7 rows, total stays 7 and this query does not run. With 20 rows it runs
      // and may give, say, 153. With limit 0, SQLite's LIMIT returns no rows, so only this count
      // fills the result.
      Stmt c(db, "SELECT count(*) FROM video_terms WHERE video_terms MATCH ?1");
      c.text(1, match);
      ok = c.step() == SQLITE_ROW;
      if (ok) out->total = (size_t)c.col_num(0);
    }
    if (!ok) *error = std::string("search failed: ") + sqlite3_errmsg(db);
  }
  give_back(db);
  return ok;
}

// Looks the video up by its stored name, which is unique in videos. Root is read only here, as the
// extra column 14.
bool SqliteStore::find_video(const std::string& name, Clip* out) {
  sqlite3* db = reader();
  if (!db) return false;
  bool found;
  {
    Stmt s(db, (std::string("SELECT ") + kVideoColumns + ", v.root FROM videos v WHERE v.name = ?1").c_str());
    s.text(1, name);
    found = s.step() == SQLITE_ROW;
    if (found) {
      *out = read_clip(s);
      out->root = s.col_text(14);
    }
  }
  give_back(db);
  return found;
}

bool SqliteStore::find_thumb(const std::string& name, std::string* jpeg) {
  sqlite3* db = reader();
  if (!db) return false;
  bool found;
  {
    // thumb_name is not unique, so several videos can carry the same one, and LIMIT 1 takes the
    // thumbnail of one of them. A thumbnail is keyed by its video's id.
    Stmt s(db, "SELECT t.jpeg FROM videos v JOIN thumbs t ON t.id = v.id WHERE v.thumb_name = ?1 LIMIT 1");
    s.text(1, name);
    found = s.step() == SQLITE_ROW;
    if (found) *jpeg = s.col_text(0);
  }
  give_back(db);
  return found;
}

std::vector<std::string> SqliteStore::roots() {
  std::vector<std::string> out;
  sqlite3* db = reader();
  if (!db) return out;
  {
    Stmt s(db, "SELECT path FROM roots");
    while (s.step() == SQLITE_ROW) out.push_back(s.col_text(0));
  }
  give_back(db);
  return out;
}

// Returns 0 both for an empty index and when no connection can be opened.
size_t SqliteStore::count() {
  sqlite3* db = reader();
  if (!db) return 0;
  size_t n = 0;
  {
    Stmt s(db, "SELECT count(*) FROM videos");
    if (s.step() == SQLITE_ROW) n = (size_t)s.col_num(0);
  }
  give_back(db);
  return n;
}

// BEGIN IMMEDIATE takes the write lock at once, so a competing writer waits, up to the busy
// timeout, at begin rather than partway through its batch.
bool SqliteStore::begin() { return exec("BEGIN IMMEDIATE"); }
bool SqliteStore::commit() { return exec("COMMIT"); }

bool SqliteStore::add_root(const std::string& root) {
  // INSERT OR IGNORE makes adding a root that is already known a success that changes nothing.
  return Stmt(writer_, "INSERT OR IGNORE INTO roots(path) VALUES(?1)").text(1, root).run();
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
  // Removing the path's old rows first lets a re-indexed file replace its entry. The video then
  // gets a new id.
  if (!remove_file(c.path)) return false;
  Stmt ins(writer_,
           "INSERT INTO videos(path, name, root, title, keywords, summary, format, size, duration,"
           " width, height, thumb_name, thumb_width, thumb_height)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
  ins.text(1, c.path).text(2, c.name).text(3, v.root).text(4, c.title).text(5, c.keywords);
  ins.text(6, c.summary).text(7, c.format).num(8, (int64_t)c.size).num(9, c.duration);
  // A clip without thumbnail bytes is stored with an empty thumb_name, so its name leads
  // find_thumb to no missing thumbs row.
  ins.num(10, c.width).num(11, c.height).text(12, v.thumb.empty() ? std::string() : c.thumb_name);
  ins.num(13, c.thumb_width).num(14, c.thumb_height);
  // Each failure returns false with SQLite's message in error_, using the comma operator. Rows
  // inserted by earlier steps are not undone here.
  if (!ins.run()) return error_ = sqlite3_errmsg(writer_), false;
  // videos.id is INTEGER PRIMARY KEY, so the new rowid is the id. It becomes the FTS rowid and the
  // thumbs id, which search and find_thumb join on.
  int64_t id = sqlite3_last_insert_rowid(writer_);
  Stmt terms(writer_, "INSERT INTO video_terms(rowid, title, keywords, format) VALUES(?1, ?2, ?3, ?4)");
  // Title and keywords pass through index_terms, so they hold only the characters the tokenizer
  // expects. Format is stored as it stands.
  terms.num(1, id).text(2, index_terms(c.title)).text(3, index_terms(c.keywords)).text(4, c.format);
  if (!terms.run()) return error_ = sqlite3_errmsg(writer_), false;
  if (!v.thumb.empty() && !Stmt(writer_, "INSERT INTO thumbs(id, jpeg) VALUES(?1, ?2)").num(1, id).blob(2, v.thumb).run())
    return error_ = sqlite3_errmsg(writer_), false;
  // OR REPLACE on the path key keeps one files row per path, marked video = 1 and holding the size
  // and mtime that known_files reports.
  Stmt f(writer_, "INSERT OR REPLACE INTO files(path, root, size, mtime, video) VALUES(?1, ?2, ?3, ?4, 1)");
  f.text(1, c.path).text(2, v.root).num(3, (int64_t)c.size).num(4, v.mtime);
  if (!f.run()) return error_ = sqlite3_errmsg(writer_), false;
  return true;
}

bool SqliteStore::put_rejected(const std::string& path, const std::string& root, uint64_t size,
                               int64_t mtime) {
  if (!remove_file(path)) return false;
  // video = 0 records a file that is not a video. Any earlier video rows for the path were removed
  // above.
  Stmt f(writer_, "INSERT OR REPLACE INTO files(path, root, size, mtime, video) VALUES(?1, ?2, ?3, ?4, 0)");
  f.text(1, path).text(2, root).num(3, (int64_t)size).num(4, mtime);
  return f.run() || (error_ = sqlite3_errmsg(writer_), false);
}

bool SqliteStore::remove_file(const std::string& path) {
  // -1 means the path has no video row. Such a path loses only its files row.
  int64_t id = -1;
  {
    Stmt s(writer_, "SELECT id FROM videos WHERE path = ?1");
    s.text(1, path);
    if (s.step() == SQLITE_ROW) id = s.col_num(0);
  }
  bool ok = true;
  if (id >= 0) {
    // The && chain stops at the first delete that fails. Deleting a row that is not there still
    // counts as done.
    ok = Stmt(writer_, "DELETE FROM video_terms WHERE rowid = ?1").num(1, id).run() &&
         Stmt(writer_, "DELETE FROM thumbs WHERE id = ?1").num(1, id).run() &&
         Stmt(writer_, "DELETE FROM videos WHERE id = ?1").num(1, id).run();
  }
  ok = ok && Stmt(writer_, "DELETE FROM files WHERE path = ?1").text(1, path).run();
  if (!ok) error_ = sqlite3_errmsg(writer_);
  return ok;
}

// Empties every table in one call and leaves the schema in place.
bool SqliteStore::clear() {
  return exec("DELETE FROM video_terms; DELETE FROM thumbs; DELETE FROM videos; DELETE FROM files;"
              " DELETE FROM roots;");
}
