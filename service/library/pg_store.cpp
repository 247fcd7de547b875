#include "pg_store.h"

#include <endian.h>

#include <algorithm>

#include <cstring>

#include "pg_connection.h"
#include "terms.h"

namespace pg_detail {

// Parameters of one statement: texts as text, bytes as binary; results come back binary.
class Params {
 public:
  // Every parameter typed (text, bytea, int8), so one a statement leaves unused is no error.
  Params& text(const std::string& s) { return add(s, 0, 25); }
  Params& bytes(const std::string& s) { return add(s, 1, 17); }
  Params& num(int64_t v) { return add(std::to_string(v), 0, 20); }
  Params& null() {
    add("", 0, 20);
    nulls_.push_back(values_.size() - 1);
    return *this;
  }
  PGresult* exec(PGconn* c, const char* sql) const {
    Values v(*this);
    return PQexecParams(c, sql, (int)values_.size(), types_.data(), v.values.data(), v.lengths.data(),
                        formats_.data(), 1);
  }
  // Sent without waiting for the answer (see pg_link::wait_result).
  bool send(PGconn* c, const char* sql) const {
    Values v(*this);
    return PQsendQueryParams(c, sql, (int)values_.size(), types_.data(), v.values.data(), v.lengths.data(),
                             formats_.data(), 1) == 1;
  }

 private:
  struct Values {
    explicit Values(const Params& p) {
      for (const std::string& s : p.values_) values.push_back(s.data()), lengths.push_back((int)s.size());
      for (size_t i : p.nulls_) values[i] = nullptr;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
  };
  Params& add(const std::string& s, int format, Oid type) {
    values_.push_back(s);
    formats_.push_back(format);
    types_.push_back(type);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<int> formats_;
  std::vector<Oid> types_;
  std::vector<size_t> nulls_;
};

// A result that clears itself.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  bool ok() const {
    ExecStatusType s = PQresultStatus(r_);
    return s == PGRES_TUPLES_OK || s == PGRES_COMMAND_OK;
  }
  int rows() const { return ok() ? PQntuples(r_) : 0; }
  std::string bytes(int row, int col) const {
    return std::string(PQgetvalue(r_, row, col), (size_t)PQgetlength(r_, row, col));
  }
  int64_t num(int row, int col) const {
    const char* p = PQgetvalue(r_, row, col);
    if (PQgetlength(r_, row, col) == 8) {
      uint64_t v;
      memcpy(&v, p, 8);
      return (int64_t)be64toh(v);
    }
    if (PQgetlength(r_, row, col) == 4) {
      uint32_t v;
      memcpy(&v, p, 4);
      return (int32_t)be32toh(v);
    }
    return PQgetlength(r_, row, col) == 1 ? *p : 0;
  }
  PGresult* get() const { return r_; }
  void reset(PGresult* r) {
    PQclear(r_);
    r_ = r;
  }

 private:
  PGresult* r_;
};

}  // namespace pg_detail

using pg_detail::Params;
using pg_detail::Result;

namespace {

// Texts and paths are kept as bytes (bytea): titles are Windows-1252 and paths whatever the file
// system holds, whatever the database's own encoding. Terms and names are ASCII.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS kvs_roots(path bytea PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS kvs_root_labels(path bytea PRIMARY KEY, label bytea UNIQUE NOT NULL);"
    "CREATE TABLE IF NOT EXISTS kvs_files(path bytea PRIMARY KEY, root bytea NOT NULL,"
    " size int8 NOT NULL, mtime int8 NOT NULL, video bool NOT NULL);"
    "CREATE INDEX IF NOT EXISTS kvs_files_root ON kvs_files(root);"
    "CREATE TABLE IF NOT EXISTS kvs_videos(id bigserial PRIMARY KEY, path bytea UNIQUE NOT NULL,"
    " name text COLLATE \"C\" UNIQUE NOT NULL, root bytea NOT NULL, title bytea NOT NULL,"
    " keywords bytea NOT NULL, summary bytea NOT NULL, format text COLLATE \"C\" NOT NULL,"
    " size int8 NOT NULL, duration int4 NOT NULL, width int4 NOT NULL, height int4 NOT NULL,"
    " thumb_name text COLLATE \"C\" NOT NULL, thumb_width int4 NOT NULL, thumb_height int4 NOT NULL);"
    // What a search reads of every match, in a narrow table of its own (the wide rows are read
    // for the hits shown only): the index terms of title and keywords (terms.h,
    // blank-separated), the format, and the terms as a tsvector for the index that finds them.
    "CREATE TABLE IF NOT EXISTS kvs_terms(id int8 PRIMARY KEY, title_terms text COLLATE \"C\" NOT NULL,"
    " keyword_terms text COLLATE \"C\" NOT NULL, format text COLLATE \"C\" NOT NULL, doc tsvector NOT NULL);"
    "CREATE INDEX IF NOT EXISTS kvs_terms_doc ON kvs_terms USING gin(doc);"
    "CREATE INDEX IF NOT EXISTS kvs_videos_thumb ON kvs_videos(thumb_name);"
    "CREATE TABLE IF NOT EXISTS kvs_thumbs(id int8 PRIMARY KEY, jpeg bytea NOT NULL);"
    // The corpus figures bm25 needs, kept with every change in the same transaction.
    // gen counts the changes: counts taken at one generation hold until the next.
    "CREATE TABLE IF NOT EXISTS kvs_stats(one bool PRIMARY KEY DEFAULT true CHECK(one),"
    " nrow int8 NOT NULL, gen int8 NOT NULL DEFAULT 0);"
    "INSERT INTO kvs_stats(one, nrow) VALUES(true, 0) ON CONFLICT DO NOTHING;";

const char kVideoColumns[] =
    "v.id, v.name, v.path, v.title, v.keywords, v.summary, v.format, v.size, v.duration, v.width,"
    " v.height, v.thumb_name, v.thumb_width, v.thumb_height";

Clip read_clip(const Result& r, int row, int col) {
  Clip c;
  c.name = r.bytes(row, col + 1);
  c.path = r.bytes(row, col + 2);
  c.title = r.bytes(row, col + 3);
  c.keywords = r.bytes(row, col + 4);
  c.summary = r.bytes(row, col + 5);
  c.format = r.bytes(row, col + 6);
  c.size = (uint64_t)r.num(row, col + 7);
  c.duration = (int)r.num(row, col + 8);
  c.width = (int)r.num(row, col + 9);
  c.height = (int)r.num(row, col + 10);
  c.thumb_name = r.bytes(row, col + 11);
  c.thumb_width = (int)r.num(row, col + 12);
  c.thumb_height = (int)r.num(row, col + 13);
  return c;
}

// A prefix query of one term, or of all of them: terms hold only [a-z0-9_], so quoting is plain.
std::string prefix_query(const std::vector<std::string>& terms) {
  std::string q;
  for (const std::string& t : terms) q += (q.empty() ? "'" : " & '") + t + "':*";
  return q;
}

std::string tsvector_text(const std::string& terms) {
  std::string out;
  size_t i = 0;
  while (i < terms.size()) {
    size_t e = terms.find(' ', i);
    if (e == std::string::npos) e = terms.size();
    if (e > i) out += (out.empty() ? "'" : " '") + terms.substr(i, e - i) + "'";
    i = e + 1;
  }
  return out;
}

// The search as one statement, so hits, total and corpus figures come from one snapshot. The
// score is the SQLite index's rank (sqlite_store.cpp, kvs_rank) written out in the same order of
// operations in float8 (IEEE double, as C's), so equal inputs give equal bits and the order,
// ties by index order, is the same. For the first 32 terms t, and the title (weight 4) and the
// keywords (weight 1) in turn, where t starts tf of the column's terms:
//   score += idf(t) * weight * tf * (k1 + 1) / (tf + k1),  k1 = 1.2
//   idf(t) = ln(1 + (N - n(t) + 0.5) / (n(t) + 0.5)) with N videos and n(t) of them matching t;
//            1 for a one-word search (it cannot change the order there).
// n(t) is counted over the whole index, which costs about as much as the search itself; a
// count the caller knows for the index's current generation is passed in and not counted again.
// Parameters: $1 all terms as one query, $2 the limit, $3 the generation the known counts are
// of, then per term its text, its query and its known count (or NULL), then the formats.
// Columns: total, generation, n(t) per term, the video.
constexpr size_t kRankedTerms = 32;

std::string search_sql(const SearchQuery& q) {
  std::string counts, idf, hits, freq, score = "0::float8";
  size_t ranked = std::min(q.terms.size(), kRankedTerms);
  for (size_t i = 0; i < q.terms.size(); ++i) {
    std::string n = std::to_string(i), t = "$" + std::to_string(4 + 3 * i),
                tq = "$" + std::to_string(5 + 3 * i), known = "$" + std::to_string(6 + 3 * i);
    if (i >= ranked || q.terms.size() == 1) {
      counts += ", " + known + "::int8 AS h" + n;  // not needed: not counted
      idf += ", h" + n + ", 1::float8 AS idf" + n;
    } else {
      counts += ", coalesce(CASE WHEN gen = $3::int8 THEN " + known + "::int8 END, (SELECT count(*) FROM kvs_terms"
                " WHERE doc @@ " + tq + "::tsquery)) AS h" + n;
      idf += ", h" + n + ", ln(1::float8 + ((nrow - h" + n + ")::float8 + 0.5::float8) / (h" + n +
             "::float8 + 0.5::float8)) AS idf" + n;
    }
    hits += ", p.h" + n;
    if (i >= ranked) continue;
    // Terms are blank-separated and hold no blank, so the terms starting with t are the
    // occurrences of " t" in " " || terms, counted by what replace() takes out.
    auto starting = [&](const char* col) {
      return std::string("((octet_length(' ' || v.") + col + ") - octet_length(replace(' ' || v." + col +
             ", ' ' || " + t + "::text, ''))) / octet_length(' ' || " + t + "::text))::float8";
    };
    freq += std::string(i ? ", " : "") + starting("title_terms") + " AS ft" + n + ", " + starting("keyword_terms") +
            " AS fk" + n;
    for (const char* col : {"ft", "fk"}) {
      std::string f = std::string("f.") + col + n, w = col[1] == 't' ? "4::float8" : "1::float8";
      score += " + CASE WHEN " + f + " > 0 THEN p.idf" + n + " * " + w + " * " + f + " * (1.2::float8 + 1::float8) / (" +
               f + " + 1.2::float8) ELSE 0::float8 END";
    }
  }
  std::string formats;
  if (!q.formats.empty()) formats = " AND v.format = ANY($" + std::to_string(4 + 3 * q.terms.size()) + "::text[])";
  // MATERIALIZED: the corpus figures once per search, not once per candidate row; OFFSET 0:
  // each term's frequency counted once per row, not once per use.
  // The matches are ranked in the narrow terms table; only the hits shown read their videos.
  return "WITH p AS MATERIALIZED (SELECT gen" + idf + " FROM (SELECT gen, nrow" + counts + " FROM kvs_stats) st),"
         " hit AS (SELECT count(*) OVER () AS total, v.id, " + score + " AS score FROM kvs_terms v CROSS JOIN p"
         " CROSS JOIN LATERAL (SELECT " + freq + " OFFSET 0) f WHERE v.doc @@ $1::tsquery" + formats +
         " ORDER BY score DESC, v.id LIMIT $2)"
         " SELECT hit.total, p.gen" + hits + ", " + std::string(kVideoColumns) +
         " FROM hit JOIN kvs_videos v ON v.id = hit.id CROSS JOIN p ORDER BY hit.score DESC, hit.id";
}

std::string pg_error(PGconn* c) { return pg_link::message(c); }

}  // namespace

std::string redact_db_address(const std::string& db) {
  std::string out = db;
  // postgresql://user:password@host/...
  size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    size_t start = scheme + 3, at = out.find('@', start), slash = out.find('/', start);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
      size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // ...?password=...&...
  for (size_t p = out.find("password="); p != std::string::npos; p = out.find("password=", p + 1)) {
    size_t v = p + 9, e = out.find_first_of("& ", v);
    out.replace(v, (e == std::string::npos ? out.size() : e) - v, "***");
  }
  return out;
}

PgStore::~PgStore() {
  for (PGconn* c : pool_) PQfinish(c);
  if (writer_) PQfinish(writer_);
}

PGconn* PgStore::connect(bool write, std::string* error) {
  return pg_link::connect(url_, write ? pg_link::Role::writer : pg_link::Role::reader, error);
}

bool PgStore::open(const std::string& url, bool write, std::string* error) {
  url_ = url;
  PGconn* c = connect(write, error);
  if (!c) return false;
  if (write) {
    writer_ = c;
    // Quiet the notices CREATE ... IF NOT EXISTS gives for what is there.
    if (!exec("SET client_min_messages = warning") || !exec(kSchema)) {
      *error = "cannot set up the index in " + redact_db_address(url) + ": " + error_;
      return false;
    }
    return true;
  }
  give_back(c);
  Result r(nullptr);
  if (!run_read(Params(), "SELECT nrow FROM kvs_stats", &r, error)) {
    *error = redact_db_address(url) + " holds no video index: " + *error;
    return false;
  }
  return true;
}

PGconn* PgStore::reader(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(pool_mu_);
    if (!pool_.empty()) {
      PGconn* c = pool_.back();
      pool_.pop_back();
      return c;
    }
  }
  return connect(false, error);
}

void PgStore::give_back(PGconn* c) {
  // A connection the server dropped (a restart, a network fault) is not kept, nor one whose
  // statement was given up on.
  if (!pg_link::reusable(c)) {
    PQfinish(c);
    return;
  }
  std::lock_guard<std::mutex> lock(pool_mu_);
  pool_.push_back(c);
}

bool PgStore::exec(const char* sql) {
  Result r(PQexec(writer_, sql));
  if (r.ok()) return true;
  error_ = pg_error(writer_);
  return false;
}

bool PgStore::search(const SearchQuery& q, SearchResult* out, std::string* error) {
  out->hits.clear();
  out->total = 0;
  if (q.terms.empty()) return true;
  std::string sql = search_sql(q);
  // Counts known for the generation seen last count only while the index is still at it.
  Params params;
  params.text(prefix_query(q.terms)).num(q.limit ? (int64_t)q.limit : 1);
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    params.num(counts_gen_);
    for (const std::string& t : q.terms) {
      params.text(t).text(prefix_query({t}));
      auto k = counts_.find(t);
      if (k != counts_.end()) params.num(k->second);
      else params.null();
    }
  }
  if (!q.formats.empty()) {
    std::string list;
    for (const std::string& f : q.formats) list += (list.empty() ? "{\"" : ",\"") + f + "\"";
    params.text(list + "}");
  }
  Result r(nullptr);
  if (!run_read(params, sql, &r, error)) return false;
  if (r.rows() == 0) return true;  // no match: nothing to show, nothing learnt
  size_t first_video = 2 + q.terms.size();
  out->total = (size_t)r.num(0, 0);
  for (int i = 0; i < r.rows() && (size_t)i < q.limit; ++i) out->hits.push_back(read_clip(r, i, (int)first_video));
  int64_t gen = r.num(0, 1);
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (gen != counts_gen_ || counts_.size() > kMaxCounts) counts_.clear(), counts_gen_ = gen;
  for (size_t i = 0; i < q.terms.size(); ++i)
    if (!PQgetisnull(r.get(), 0, 2 + (int)i)) counts_[q.terms[i]] = r.num(0, 2 + (int)i);
  return true;
}

bool PgStore::run_read(const Params& params, const std::string& sql, Result* r, std::string* error) {
  // Whatever happens, a read gives up within its budget: a database that does not answer is
  // unavailable, not a worker lost.
  pg_link::Clock::time_point deadline = pg_link::Clock::now() + pg_link::kSearchBudget;
  // A pooled connection may have been cut since it was last used (the server restarted, a
  // standby stopped): a read is tried once more on a fresh connection, which libpq makes to the
  // first of the address's servers that answers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    PGconn* c = attempt == 0 ? reader(error) : connect(false, error);
    if (!c) return false;
    std::string why;
    if (params.send(c, sql.c_str())) r->reset(pg_link::wait_result(c, deadline, &why));
    else r->reset(nullptr), why = pg_error(c);
    if (r->ok()) {
      give_back(c);
      return true;
    }
    if (why.empty()) why = PQresultErrorMessage(r->get());
    *error = "search failed: " + why;
    bool lost = PQstatus(c) != CONNECTION_OK;
    give_back(c);
    if (!lost || pg_link::Clock::now() >= deadline) return false;
  }
  return false;
}

bool PgStore::status(size_t* videos, uint64_t* generation, std::string* error) {
  Result r(nullptr);
  if (!run_read(Params(), "SELECT nrow, gen FROM kvs_stats", &r, error)) return false;
  if (r.rows() != 1) {
    *error = "index has no statistics row";
    return false;
  }
  *videos = (size_t)r.num(0, 0);
  *generation = (uint64_t)r.num(0, 1);
  return true;
}

bool PgStore::find_video(const std::string& name, Clip* out) {
  std::string sql = std::string("SELECT ") + kVideoColumns + ", v.root FROM kvs_videos v WHERE v.name = $1";
  Result r(nullptr);
  std::string error;
  bool found = run_read(Params().text(name), sql, &r, &error) && r.rows() == 1;
  if (found) {
    *out = read_clip(r, 0, 0);
    out->root = r.bytes(0, 14);
  }
  return found;
}

bool PgStore::find_thumb(const std::string& name, std::string* jpeg) {
  Result r(nullptr);
  std::string error;
  bool found = run_read(Params().text(name),
                        "SELECT t.jpeg FROM kvs_videos v JOIN kvs_thumbs t ON t.id = v.id WHERE v.thumb_name = $1"
                        " LIMIT 1",
                        &r, &error) &&
               r.rows() == 1;
  if (found) *jpeg = r.bytes(0, 0);
  return found;
}

size_t PgStore::count() {
  Result r(nullptr);
  std::string error;
  return run_read(Params(), "SELECT nrow FROM kvs_stats", &r, &error) && r.rows() == 1 ? (size_t)r.num(0, 0) : 0;
}

bool PgStore::begin() { return exec("BEGIN"); }
bool PgStore::commit() { return exec("COMMIT"); }

bool PgStore::add_root(const std::string& root) {
  Result r(Params().bytes(root).exec(writer_, "INSERT INTO kvs_roots(path) VALUES($1) ON CONFLICT DO NOTHING"));
  return r.ok() || (error_ = pg_error(writer_), false);
}

std::map<std::string, std::string> PgStore::root_labels() {
  std::map<std::string, std::string> out;
  Result r(Params().exec(writer_, "SELECT path, label FROM kvs_root_labels"));
  for (int i = 0; i < r.rows(); ++i) out[r.bytes(i, 0)] = r.bytes(i, 1);
  return out;
}

bool PgStore::set_root_label(const std::string& root, const std::string& label) {
  Result r(Params().bytes(root).bytes(label).exec(
      writer_, "INSERT INTO kvs_root_labels(path, label) VALUES($1, $2) ON CONFLICT(path) DO UPDATE SET label = excluded.label"));
  return r.ok() || (error_ = pg_error(writer_), false);
}

std::map<std::string, KnownFile> PgStore::known_files(const std::string& root) {
  std::map<std::string, KnownFile> out;
  Result r(Params().bytes(root).exec(writer_, "SELECT path, size, mtime, video FROM kvs_files WHERE root = $1"));
  for (int i = 0; i < r.rows(); ++i) {
    KnownFile& k = out[r.bytes(i, 0)];
    k.size = (uint64_t)r.num(i, 1);
    k.mtime = r.num(i, 2);
    k.video = r.num(i, 3) != 0;
  }
  return out;
}

bool PgStore::put_video(const IndexedVideo& v) {
  const Clip& c = v.clip;
  if (!remove_file(c.path)) return false;
  std::string title = index_terms(c.title), keywords = index_terms(c.keywords);
  Params p;
  p.bytes(c.path).text(c.name).bytes(v.root).bytes(c.title).bytes(c.keywords).bytes(c.summary);
  p.text(c.format).num((int64_t)c.size).num(c.duration).num(c.width).num(c.height);
  p.text(v.thumb.empty() ? std::string() : c.thumb_name).num(c.thumb_width).num(c.thumb_height);
  Result ins(p.exec(writer_,
                    "INSERT INTO kvs_videos(path, name, root, title, keywords, summary, format, size,"
                    " duration, width, height, thumb_name, thumb_width, thumb_height) VALUES($1, $2, $3,"
                    " $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14) RETURNING id"));
  if (ins.rows() != 1) return error_ = pg_error(writer_), false;
  int64_t id = ins.num(0, 0);
  Result terms(Params().num(id).text(title).text(keywords).text(c.format).exec(
      writer_, "INSERT INTO kvs_terms(id, title_terms, keyword_terms, format, doc) VALUES($1, $2, $3, $4,"
               " array_to_tsvector(array_remove(string_to_array($2 || ' ' || $3, ' '), '')))"));
  if (!terms.ok()) return error_ = pg_error(writer_), false;
  if (!v.thumb.empty()) {
    Result t(Params().num(id).bytes(v.thumb).exec(writer_, "INSERT INTO kvs_thumbs(id, jpeg) VALUES($1, $2)"));
    if (!t.ok()) return error_ = pg_error(writer_), false;
  }
  Result st(Params().exec(writer_, "UPDATE kvs_stats SET nrow = nrow + 1, gen = gen + 1"));
  Result f(Params().bytes(c.path).bytes(v.root).num((int64_t)c.size).num(v.mtime).exec(
      writer_, "INSERT INTO kvs_files(path, root, size, mtime, video) VALUES($1, $2, $3, $4, true)"
               " ON CONFLICT(path) DO UPDATE SET root = excluded.root, size = excluded.size,"
               " mtime = excluded.mtime, video = true"));
  return (st.ok() && f.ok()) || (error_ = pg_error(writer_), false);
}

bool PgStore::put_rejected(const std::string& path, const std::string& root, uint64_t size, int64_t mtime) {
  if (!remove_file(path)) return false;
  Result f(Params().bytes(path).bytes(root).num((int64_t)size).num(mtime).exec(
      writer_, "INSERT INTO kvs_files(path, root, size, mtime, video) VALUES($1, $2, $3, $4, false)"
               " ON CONFLICT(path) DO UPDATE SET root = excluded.root, size = excluded.size,"
               " mtime = excluded.mtime, video = false"));
  return f.ok() || (error_ = pg_error(writer_), false);
}

bool PgStore::remove_file(const std::string& path) {
  Result v(Params().bytes(path).exec(
      writer_,
      "WITH gone AS (DELETE FROM kvs_videos WHERE path = $1 RETURNING id),"
      " t AS (DELETE FROM kvs_thumbs WHERE id IN (SELECT id FROM gone)),"
      " w AS (DELETE FROM kvs_terms WHERE id IN (SELECT id FROM gone))"
      " UPDATE kvs_stats SET nrow = nrow - (SELECT count(*) FROM gone),"
      " gen = gen + 1"));
  Result f(Params().bytes(path).exec(writer_, "DELETE FROM kvs_files WHERE path = $1"));
  return (v.ok() && f.ok()) || (error_ = pg_error(writer_), false);
}

// Searches need nothing more: autovacuum keeps the table's statistics.
bool PgStore::optimize() { return true; }

bool PgStore::clear() {
  // DELETE, not TRUNCATE: readers go on seeing the old index until the new one is committed.
  return exec("DELETE FROM kvs_thumbs; DELETE FROM kvs_terms; DELETE FROM kvs_videos; DELETE FROM kvs_files;"
              " DELETE FROM kvs_roots; DELETE FROM kvs_root_labels; UPDATE kvs_stats SET nrow = 0, gen = gen + 1;");
}

namespace {

// A field of COPY's text format: backslash, tab, newline and return escaped.
void copy_text(std::string& out, const std::string& s) {
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
}

void copy_bytes(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += "\\\\x";
  for (unsigned char c : s) out += kHex[c >> 4], out += kHex[c & 15];
}

}  // namespace

bool PgStore::bulk_add(const std::function<bool(IndexedVideo*)>& next) {
  if (!begin()) return false;
  auto fail = [this] {
    error_ = pg_error(writer_);
    exec("ROLLBACK");
    return false;
  };
  // The videos get their numbers here (the tables are locked for the load), so that their terms,
  // copied after them, can name them.
  if (!exec("SET LOCAL maintenance_work_mem = '256MB'") || !exec("LOCK TABLE kvs_videos, kvs_terms") ||
      !exec("DROP INDEX IF EXISTS kvs_terms_doc"))
    return fail();
  Result last(Params().exec(writer_, "SELECT coalesce(max(id), 0)::int8 FROM kvs_videos"));
  if (last.rows() != 1) return fail();
  int64_t id = last.num(0, 0);
  auto copy = [this](const char* sql, const std::function<bool(std::string&)>& fill) {
    Result start(PQexec(writer_, sql));
    if (PQresultStatus(start.get()) != PGRES_COPY_IN) return false;
    std::string buf;
    bool ok = true, more = true;
    while (ok && more) {
      more = fill(buf);
      if (buf.size() > (1 << 20) || !more) {
        ok = buf.empty() || PQputCopyData(writer_, buf.data(), (int)buf.size()) == 1;
        buf.clear();
      }
    }
    if (PQputCopyEnd(writer_, ok ? nullptr : "stopped") != 1) ok = false;
    {
      Result end(PQgetResult(writer_));
      ok = ok && end.ok();
    }
    while (PGresult* left = PQgetResult(writer_)) PQclear(left);
    return ok;
  };
  // The videos stream through; their terms (a small part of them) wait for the second copy.
  std::string terms;
  IndexedVideo v;
  int64_t first = id + 1;
  bool ok = copy("COPY kvs_videos(id, path, name, root, title, keywords, summary, format, size, duration,"
                 " width, height, thumb_name, thumb_width, thumb_height) FROM STDIN",
                 [&](std::string& buf) {
                   if (!next(&v)) return false;
                   const Clip& c = v.clip;
                   ++id;
                   buf += std::to_string(id) + '\t';
                   copy_bytes(buf, c.path), buf += '\t';
                   copy_text(buf, c.name), buf += '\t';
                   copy_bytes(buf, v.root), buf += '\t';
                   copy_bytes(buf, c.title), buf += '\t';
                   copy_bytes(buf, c.keywords), buf += '\t';
                   copy_bytes(buf, c.summary), buf += '\t';
                   copy_text(buf, c.format);
                   for (int64_t n : {(int64_t)c.size, (int64_t)c.duration, (int64_t)c.width, (int64_t)c.height})
                     buf += '\t' + std::to_string(n);
                   buf += '\t';
                   copy_text(buf, v.thumb.empty() ? std::string() : c.thumb_name);
                   buf += '\t' + std::to_string(c.thumb_width) + '\t' + std::to_string(c.thumb_height) + '\n';
                   std::string title = index_terms(c.title), keywords = index_terms(c.keywords);
                   terms += std::to_string(id) + '\t' + title + '\t' + keywords + '\t';
                   copy_text(terms, c.format);
                   terms += '\t';
                   copy_text(terms, tsvector_text(title + " " + keywords));
                   terms += '\n';
                   return true;
                 });
  size_t at = 0;
  ok = ok && copy("COPY kvs_terms(id, title_terms, keyword_terms, format, doc) FROM STDIN", [&](std::string& buf) {
         size_t end = std::min(terms.size(), at + (1 << 20));
         end = end < terms.size() ? terms.find('\n', end) + 1 : end;
         buf.append(terms, at, end - at);
         at = end;
         return at < terms.size();
       });
  if (!ok || !exec("CREATE INDEX kvs_terms_doc ON kvs_terms USING gin(doc)")) return fail();
  Result seq(Params().num(id).exec(writer_, "SELECT setval(pg_get_serial_sequence('kvs_videos', 'id'), greatest($1, 1))"));
  Result st(Params().num(id - first + 1).exec(writer_, "UPDATE kvs_stats SET nrow = nrow + $1, gen = gen + 1"));
  if (!seq.ok() || !st.ok()) return fail();
  // Fresh statistics, so the planner knows the tables' new size at once, and the visibility
  // map set, so counting matches need not visit every matching row.
  return commit() && exec("VACUUM (ANALYZE) kvs_videos") && exec("VACUUM (ANALYZE) kvs_terms");
}
