#include "pg_store.h"

#include <endian.h>

#include <algorithm>

#include <cstring>

#include "pg_connection.h"
#include "postings.h"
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
  // The statement prepared on the connection as `name` (its answer: pg_link::wait_result), and
  // run as such.
  bool send_prepare(PGconn* c, const char* name, const char* sql) const {
    return PQsendPrepare(c, name, sql, (int)values_.size(), types_.data()) == 1;
  }
  bool send_prepared(PGconn* c, const char* name) const {
    Values v(*this);
    return PQsendQueryPrepared(c, name, (int)values_.size(), v.values.data(), v.lengths.data(), formats_.data(), 1) == 1;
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
    "INSERT INTO kvs_stats(one, nrow) VALUES(true, 0) ON CONFLICT DO NOTHING;"
    // The best hits of every one-word search, kept ready (best_lists.h): per prefix of every
    // term its matches per format, and for a prefix with many matches each format's best
    // (video ids and their one-word scores, best first).
    "CREATE TABLE IF NOT EXISTS kvs_prefix_counts(prefix text COLLATE \"C\" PRIMARY KEY, n0 int8 NOT NULL,"
    " n1 int8 NOT NULL, n2 int8 NOT NULL, n3 int8 NOT NULL, n4 int8 NOT NULL, n5 int8 NOT NULL,"
    " listed bool NOT NULL) WITH (fillfactor = 50);"
    "CREATE TABLE IF NOT EXISTS kvs_best_lists(prefix text COLLATE \"C\" NOT NULL, format int4 NOT NULL,"
    " ids int8[] NOT NULL, scores float8[] NOT NULL, PRIMARY KEY(prefix, format));"
    // Every term's postings in chunks (postings.h). The row of the empty term marks an index
    // that keeps them: without it, several words are ranked by the full-text index.
    "CREATE TABLE IF NOT EXISTS kvs_postings(term text COLLATE \"C\" NOT NULL, first int8 NOT NULL,"
    " data bytea NOT NULL, PRIMARY KEY(term, first));";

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
// Searches of up to this many words have their statements prepared (a handful per connection).
constexpr size_t kPreparedWords = 6;

std::string search_sql(const SearchQuery& q, bool kept) {
  std::string counts, idf, hits, freq, score = "0::float8";
  size_t ranked = std::min(q.terms.size(), kRankedTerms);
  for (size_t i = 0; i < q.terms.size(); ++i) {
    std::string n = std::to_string(i), t = "$" + std::to_string(4 + 3 * i),
                tq = "$" + std::to_string(5 + 3 * i), known = "$" + std::to_string(6 + 3 * i);
    if (i >= ranked || q.terms.size() == 1) {
      // Not needed, so not counted; NULL, so that no count is learnt from it.
      counts += ", NULL::int8 AS h" + n;
      idf += ", h" + n + ", 1::float8 AS idf" + n;
    } else {
      if (kept)
        counts += ", coalesce((SELECT n0 + n1 + n2 + n3 + n4 + n5 FROM kvs_prefix_counts WHERE prefix = " + t +
                  "::text), 0) AS h" + n;
      else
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
  // With the kept counts, the generation column says whether the index has them (-1: not).
  std::string gen = kept ? "CASE WHEN EXISTS(SELECT 1 FROM kvs_prefix_counts WHERE prefix = '') THEN gen ELSE -1 END AS gen"
                         : "gen";
  return "WITH p AS MATERIALIZED (SELECT gen" + idf + " FROM (SELECT " + gen + ", nrow" + counts + " FROM kvs_stats) st),"
         " hit AS (SELECT count(*) OVER () AS total, v.id, " + score + " AS score FROM kvs_terms v CROSS JOIN p"
         " CROSS JOIN LATERAL (SELECT " + freq + " OFFSET 0) f WHERE v.doc @@ $1::tsquery" + formats +
         " ORDER BY score DESC, v.id LIMIT $2)"
         " SELECT hit.total, p.gen" + hits + ", " + std::string(kVideoColumns) +
         " FROM hit JOIN kvs_videos v ON v.id = hit.id CROSS JOIN p ORDER BY hit.score DESC, hit.id";
}

// One word from the kept rows, in one statement (one snapshot): whether the index has kept rows,
// the prefix's counts (NULL: nothing starts with it), whether it has lists, and the best of the
// lists of the formats asked for ($2, indexes as int4[]) with their videos.
const std::string kKeptSearchSql = std::string(
    "SELECT r.ready, c.n0, c.n1, c.n2, c.n3, c.n4, c.n5, c.listed, ") + kVideoColumns +
    " FROM (SELECT EXISTS(SELECT 1 FROM kvs_prefix_counts WHERE prefix = '') AS ready) r"
    " LEFT JOIN kvs_prefix_counts c ON c.prefix = $1::text"
    " LEFT JOIN LATERAL (SELECT e.id, e.score FROM kvs_best_lists l"
    " CROSS JOIN LATERAL unnest(l.ids, l.scores) AS e(id, score) WHERE c.listed AND l.prefix = c.prefix"
    " AND l.format = ANY($2::int4[]) ORDER BY e.score DESC, e.id LIMIT $3) h ON true"
    " LEFT JOIN kvs_videos v ON v.id = h.id ORDER BY h.score DESC, h.id";

// Several words from the postings, in one statement (one snapshot): a row (word 0) with the
// number of videos when the index keeps postings, per word i (1-based; its prefix $2i-1 and the
// prefix followed by a byte above any term's, $2i) its count (as word -i) and the chunks of
// every term it starts (as word i). Each word's range its own scan, so that it is read through
// the index (one join of all words was planned as a scan of the whole table).
std::string postings_search_sql(size_t words) {
  std::string sql =
      "SELECT 0::int4, ''::text, coalesce((SELECT n0 + n1 + n2 + n3 + n4 + n5 FROM kvs_prefix_counts WHERE prefix = ''),"
      " 0), NULL::bytea WHERE EXISTS(SELECT 1 FROM kvs_postings WHERE term = '')";
  for (size_t i = 1; i <= words; ++i) {
    std::string n = std::to_string(i), from = "$" + std::to_string(2 * i - 1), to = "$" + std::to_string(2 * i);
    sql += " UNION ALL SELECT -" + n + ", NULL, coalesce((SELECT n0 + n1 + n2 + n3 + n4 + n5 FROM kvs_prefix_counts"
           " WHERE prefix = " + from + "::text COLLATE \"C\"), 0), NULL";
    sql += " UNION ALL SELECT " + n + ", p.term, p.first, p.data FROM kvs_postings p WHERE p.term >= " + from +
           "::text COLLATE \"C\" AND p.term < " + to + "::text COLLATE \"C\"";
  }
  return sql;
}

// An array literal of texts made of [a-z0-9_] (or anything without '"' and '\\'), or numbers.
template <class T, class F>
std::string array_literal(const std::vector<T>& items, F text, bool quote) {
  std::string out = "{";
  for (const T& i : items) out += (out.size() > 1 ? "," : "") + std::string(quote ? "\"" : "") + text(i) + (quote ? "\"" : "");
  return out + "}";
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
  if (ranked_mode()) return search_reference(q, out, error);
  if (q.terms.size() > 1) {
    int kept = search_postings(q, out, error);
    if (kept != 0) return kept > 0;
    // Ranked as the reference ranks, each word's weight from its kept count.
    bool ready = false;
    if (!run_ranking(q, true, out, &ready, error)) {
      // An index made before the kept rows: ranked, counting.
      if (error->find("kvs_prefix_counts") == std::string::npos) return false;
      return search_reference(q, out, error);
    }
    return ready || search_reference(q, out, error);
  }
  std::vector<int> formats = format_indexes(q.formats);
  std::string list;
  for (int f : formats) list += (list.empty() ? "{" : ",") + std::to_string(f);
  Params params;
  params.text(q.terms[0]).text(list + "}").num((int64_t)q.limit);
  Result r(nullptr);
  if (!run_read(params, kKeptSearchSql, &r, error, "kvs_kept_word")) {
    if (error->find("kvs_prefix_counts") == std::string::npos) return false;
    return search_reference(q, out, error);
  }
  if (r.rows() == 0 || !r.num(0, 0)) return search_reference(q, out, error);  // no kept rows
  if (PQgetisnull(r.get(), 0, 1)) return true;                                // nothing starts with it
  if (!r.num(0, 1 + kFormatCount)) return search_reference(q, out, error);    // few matches: ranked
  for (int f : formats) out->total += (size_t)r.num(0, 1 + f);
  for (int i = 0; i < r.rows(); ++i)
    if (!PQgetisnull(r.get(), i, kFormatCount + 2)) out->hits.push_back(read_clip(r, i, kFormatCount + 2));
  return true;
}

// Several words from the postings of the terms each starts, intersected and scored here; the
// videos shown read afterwards. Videos are never changed in place (a change is a new id), so
// all of them found is the answer of the first statement's snapshot; one missing was removed
// in between, and the search starts again. 1: answered, 0: the index keeps no postings, -1: failed.
int PgStore::search_postings(const SearchQuery& q, SearchResult* out, std::string* error) {
  for (int attempt = 0; attempt < kPostingsAttempts; ++attempt) {
    out->hits.clear();
    out->total = 0;
    Result r(nullptr);
    Params words;
    for (const std::string& t : q.terms) words.text(t).text(t + "\x7f");
    std::string name = "kvs_postings_" + std::to_string(q.terms.size());
    if (!run_read(words, postings_search_sql(q.terms.size()), &r, error,
                  q.terms.size() <= kPreparedWords ? name.c_str() : nullptr)) {
      // An index made before the postings: no such table.
      return error->find("kvs_postings") == std::string::npos ? -1 : 0;
    }
    struct Row {
      int word;
      const char* term;
      int64_t first;
      int row;
    };
    std::vector<Row> rows;
    int64_t videos = -1;
    std::vector<int64_t> matching(q.terms.size(), 0);
    for (int i = 0; i < r.rows(); ++i) {
      int word = (int)r.num(i, 0);
      if (word == 0) videos = r.num(i, 2);
      else if (word < 0 && (size_t)-word <= q.terms.size()) matching[-word - 1] = r.num(i, 2);
      else if ((size_t)word <= q.terms.size()) rows.push_back({word - 1, PQgetvalue(r.get(), i, 1), r.num(i, 2), i});
    }
    if (videos < 0) return 0;
    // A word nothing starts with: no match (as the ranking would find).
    for (int64_t n : matching)
      if (n == 0) return 1;
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      int t = strcmp(a.term, b.term);
      return a.word != b.word ? a.word < b.word : t != 0 ? t < 0 : a.first < b.first;
    });
    thread_local std::vector<WordPostings> postings;  // their memory reused from search to search
    postings.resize(q.terms.size());
    for (WordPostings& p : postings) p.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      if (i == 0 || rows[i - 1].word != row.word || strcmp(rows[i - 1].term, row.term) != 0) postings[row.word].begin_run();
      const unsigned char* data = (const unsigned char*)PQgetvalue(r.get(), row.row, 3);
      if (!decode_chunk(data, (size_t)PQgetlength(r.get(), row.row, 3), row.first, &postings[row.word].all)) {
        *error = "search failed: a postings chunk is damaged";
        return -1;
      }
    }
    std::vector<double> idf;
    for (size_t i = 0; i < q.terms.size() && i < kRankedWords; ++i) idf.push_back(term_idf(videos, matching[i]));
    std::vector<int> formats = q.formats.empty() ? std::vector<int>() : format_indexes(q.formats);
    std::vector<ListEntry> best = rank_postings(postings, idf, formats, q.limit, &out->total);
    for (WordPostings& p : postings) p.clear();
    if (best.empty()) return 1;
    std::vector<int64_t> ids;
    for (const ListEntry& e : best) ids.push_back(e.id);
    Result v(nullptr);
    if (!run_read(Params().text(array_literal(ids, [](int64_t id) { return std::to_string(id); }, false)),
                  std::string("SELECT ") + kVideoColumns + " FROM kvs_videos v WHERE v.id = ANY($1::int8[])", &v, error,
                  "kvs_videos_by_id"))
      return -1;
    std::unordered_map<int64_t, int> at;
    for (int i = 0; i < v.rows(); ++i) at[v.num(i, 0)] = i;
    if (at.size() != ids.size()) continue;
    for (int64_t id : ids) out->hits.push_back(read_clip(v, at[id], 0));
    return 1;
  }
  out->hits.clear();
  out->total = 0;
  *error = "search failed: the index kept changing under it";
  return -1;
}

bool PgStore::search_reference(const SearchQuery& q, SearchResult* out, std::string* error) {
  out->hits.clear();
  out->total = 0;
  if (q.terms.empty()) return true;
  return run_ranking(q, false, out, nullptr, error);
}

// The ranking statement: each word's count counted (or known from the last searches of this
// index generation), or with `kept` read from the kept counts, where *ready tells whether the
// index has them.
bool PgStore::run_ranking(const SearchQuery& q, bool kept, SearchResult* out, bool* ready, std::string* error) {
  std::string sql = search_sql(q, kept);
  // Counts known for the generation seen last count only while the index is still at it.
  Params params;
  params.text(prefix_query(q.terms)).num(q.limit ? (int64_t)q.limit : 1);
  {
    std::lock_guard<std::mutex> lock(cache_mu_);
    params.num(counts_gen_);
    for (const std::string& t : q.terms) {
      params.text(t).text(prefix_query({t}));
      auto k = kept ? counts_.end() : counts_.find(t);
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
  // With the kept counts the statement depends on nothing but the number of words and whether
  // there are formats: prepared once per connection for each.
  std::string name = "kvs_words_" + std::to_string(q.terms.size()) + (q.formats.empty() ? "" : "_formats");
  bool prepare = kept && q.terms.size() <= kPreparedWords;
  if (!run_read(params, sql, &r, error, prepare ? name.c_str() : nullptr)) return false;
  if (ready) *ready = r.rows() == 0 || r.num(0, 1) >= 0;
  if (r.rows() == 0) return true;  // no match: nothing to show, nothing learnt
  size_t first_video = 2 + q.terms.size();
  out->total = (size_t)r.num(0, 0);
  for (int i = 0; i < r.rows() && (size_t)i < q.limit; ++i) out->hits.push_back(read_clip(r, i, (int)first_video));
  int64_t gen = r.num(0, 1);
  if (kept) return true;
  std::lock_guard<std::mutex> lock(cache_mu_);
  if (gen != counts_gen_ || counts_.size() > kMaxCounts) counts_.clear(), counts_gen_ = gen;
  for (size_t i = 0; i < q.terms.size(); ++i)
    if (!PQgetisnull(r.get(), 0, 2 + (int)i)) counts_[q.terms[i]] = r.num(0, 2 + (int)i);
  return true;
}

// A connection back to the pool; one the pool will not keep takes its prepared statements with
// it, so that a new connection made at the same address is not taken for it.
void PgStore::release(PGconn* c) {
  if (!pg_link::reusable(c)) {
    std::lock_guard<std::mutex> lock(prepared_mu_);
    for (auto i = prepared_.lower_bound({c, std::string()}); i != prepared_.end() && i->first == c;)
      i = prepared_.erase(i);
  }
  give_back(c);
}

bool PgStore::is_prepared(PGconn* c, const char* name) {
  std::lock_guard<std::mutex> lock(prepared_mu_);
  return prepared_.count({c, name}) != 0;
}

bool PgStore::prepare(PGconn* c, const Params& params, const char* name, const std::string& sql,
                      pg_link::Clock::time_point deadline, std::string* why) {
  if (!params.send_prepare(c, name, sql.c_str())) return false;
  Result p(pg_link::wait_result(c, deadline, why));
  if (!p.ok()) {
    if (why->empty()) *why = PQresultErrorMessage(p.get());
    return false;
  }
  std::lock_guard<std::mutex> lock(prepared_mu_);
  prepared_.insert({c, name});
  return true;
}

bool PgStore::run_read(const Params& params, const std::string& sql, Result* r, std::string* error,
                       const char* prepared) {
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
    // A prepared statement is planned once per connection, not once per search (its plan costs
    // as much as its run).
    bool ready = !prepared || is_prepared(c, prepared) || prepare(c, params, prepared, sql, deadline, &why);
    bool sent = ready && (prepared ? params.send_prepared(c, prepared) : params.send(c, sql.c_str()));
    if (sent) r->reset(pg_link::wait_result(c, deadline, &why));
    else r->reset(nullptr), why = why.empty() ? pg_error(c) : why;
    if (r->ok()) {
      release(c);
      return true;
    }
    if (why.empty()) why = PQresultErrorMessage(r->get());
    *error = "search failed: " + why;
    bool lost = PQstatus(c) != CONNECTION_OK;
    release(c);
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

// The kept rows as the writer reads and writes them, in its transaction, a batch at a time.
class PgStore::KeptIo : public KeptRowsIo, public PostingsIo {
 public:
  explicit KeptIo(PgStore& s) : s_(s) {}
  PostingsIo* postings() override { return this; }
  bool load_chunks(const std::vector<std::pair<std::string, int64_t>>& from,
                   std::unordered_map<std::string, std::vector<Chunk>>* out) override {
    auto term = [](const std::pair<std::string, int64_t>& f) { return f.first; };
    auto id = [](const std::pair<std::string, int64_t>& f) { return std::to_string(f.second); };
    Result r(Params().text(array_literal(from, term, true)).text(array_literal(from, id, false)).exec(
        s_.writer_, "SELECT f.term, p.first, p.data FROM unnest($1::text[], $2::int8[]) AS f(term, from_id)"
                    " JOIN kvs_postings p ON p.term = f.term AND p.first >= coalesce((SELECT max(q.first)"
                    " FROM kvs_postings q WHERE q.term = f.term AND q.first <= f.from_id), -1)"));
    if (!r.ok()) return failed();
    for (int i = 0; i < r.rows(); ++i) (*out)[r.bytes(i, 0)].push_back({r.num(i, 1), r.bytes(i, 2)});
    for (auto& t : *out)
      std::sort(t.second.begin(), t.second.end(), [](const Chunk& a, const Chunk& b) { return a.first < b.first; });
    return true;
  }
  bool store_chunks(const std::vector<ChunkWrite>& writes) override {
    static const char kHex[] = "0123456789abcdef";
    std::vector<std::string> gone_terms, gone_firsts, terms, firsts, datas;
    for (const ChunkWrite& w : writes) {
      (w.data ? terms : gone_terms).push_back(*w.term);
      (w.data ? firsts : gone_firsts).push_back(std::to_string(w.first));
      if (!w.data) continue;
      std::string hex = "\\\\x";
      for (unsigned char c : *w.data) hex += kHex[c >> 4], hex += kHex[c & 15];
      datas.push_back(std::move(hex));
    }
    auto text = [](const std::string& s) { return s; };
    Result r(Params().text(array_literal(gone_terms, text, true)).text(array_literal(gone_firsts, text, false))
                 .text(array_literal(terms, text, true)).text(array_literal(firsts, text, false))
                 .text(array_literal(datas, text, true))
                 .exec(s_.writer_,
                       "WITH d AS (DELETE FROM kvs_postings WHERE (term, first) IN (SELECT * FROM unnest($1::text[], $2::int8[])))"
                       " INSERT INTO kvs_postings SELECT * FROM unnest($3::text[], $4::int8[], $5::bytea[])"
                       " ON CONFLICT(term, first) DO UPDATE SET data = excluded.data"));
    return r.ok() || failed();
  }
  bool load(const std::vector<std::string>& prefixes, std::unordered_map<std::string, PrefixRow>* out) override {
    std::string list = array_literal(prefixes, [](const std::string& p) { return p; }, true);
    Result r(Params().text(list).exec(
        s_.writer_, "SELECT prefix, n0, n1, n2, n3, n4, n5, listed FROM kvs_prefix_counts WHERE prefix = ANY($1::text[])"));
    if (!r.ok()) return failed();
    for (int i = 0; i < r.rows(); ++i) {
      PrefixRow& row = (*out)[r.bytes(i, 0)];
      row.stored = true;
      for (int f = 0; f < kFormatCount; ++f) row.n[f] = r.num(i, 1 + f);
      row.listed = r.num(i, 1 + kFormatCount) != 0;
    }
    Result l(Params().text(list).exec(
        s_.writer_, "SELECT prefix, format, ids::text, scores::text FROM kvs_best_lists WHERE prefix = ANY($1::text[])"));
    if (!l.ok()) return failed();
    for (int i = 0; i < l.rows(); ++i) {
      int64_t f = l.num(i, 1);
      if (f < 0 || f >= kFormatCount) continue;
      std::vector<ListEntry>& entries = (*out)[l.bytes(i, 0)].lists[f];
      std::string ids = l.bytes(i, 2), scores = l.bytes(i, 3);
      const char *a = ids.c_str(), *b = scores.c_str();
      while (*a && *b && *a != '}' && *b != '}') {
        char *ea, *eb;
        ListEntry e{strtoll(a + 1, &ea, 10), strtod(b + 1, &eb)};
        if (ea == a + 1 || eb == b + 1) break;  // "{}"
        entries.push_back(e);
        a = ea, b = eb;
      }
    }
    return true;
  }
  bool store(const std::vector<Write>& rows) override {
    for (size_t from = 0; from < rows.size(); from += kRowsAtOnce) {
      // Rows the index holds are updated in place (no new index entries), new ones inserted.
      std::vector<std::string> gone, prefixes[2], counts[2][kFormatCount], listed[2], list_prefix, list_format, ids,
          scores, unlisted_prefix, unlisted_format;
      for (size_t i = from; i < rows.size() && i < from + kRowsAtOnce; ++i) {
        const Write& w = rows[i];
        if (w.row->total() <= 0) {
          gone.push_back(*w.prefix);
          continue;
        }
        int at = w.row->stored;
        prefixes[at].push_back(*w.prefix);
        for (int f = 0; f < kFormatCount; ++f) counts[at][f].push_back(std::to_string(w.row->n[f]));
        listed[at].push_back(w.row->listed ? "t" : "f");
        for (int f = 0; f < kFormatCount; ++f) {
          if (!w.lists[f]) continue;
          if (!w.row->listed) {
            unlisted_prefix.push_back(*w.prefix), unlisted_format.push_back(std::to_string(f));
            continue;
          }
          list_prefix.push_back(*w.prefix), list_format.push_back(std::to_string(f));
          std::string i_text = "{", s_text = "{";
          char num[32];
          for (const ListEntry& e : w.row->lists[f]) {
            snprintf(num, sizeof num, "%.17g", e.score);
            i_text += (i_text.size() > 1 ? "," : "") + std::to_string(e.id);
            s_text += (s_text.size() > 1 ? "," : "") + std::string(num);
          }
          ids.push_back(i_text + "}"), scores.push_back(s_text + "}");
        }
      }
      auto text = [](const std::string& s) { return s; };
      Params p;
      p.text(array_literal(gone, text, true));
      for (int at = 0; at < 2; ++at) {
        p.text(array_literal(prefixes[at], text, true));
        for (int f = 0; f < kFormatCount; ++f) p.text(array_literal(counts[at][f], text, false));
        p.text(array_literal(listed[at], text, false));
      }
      p.text(array_literal(list_prefix, text, true)).text(array_literal(list_format, text, false));
      p.text(array_literal(ids, text, true)).text(array_literal(scores, text, true));
      p.text(array_literal(unlisted_prefix, text, true)).text(array_literal(unlisted_format, text, false));
      // The parts touch different rows (a prefix is gone, or written; a list written or dropped).
      Result r(p.exec(s_.writer_,
                      "WITH g AS (DELETE FROM kvs_prefix_counts WHERE prefix = ANY($1::text[])),"
                      " gl AS (DELETE FROM kvs_best_lists WHERE prefix = ANY($1::text[])),"
                      " c AS (INSERT INTO kvs_prefix_counts SELECT * FROM unnest($2::text[], $3::int8[], $4::int8[],"
                      " $5::int8[], $6::int8[], $7::int8[], $8::int8[], $9::bool[])),"
                      " cu AS (UPDATE kvs_prefix_counts c SET n0 = u.n0, n1 = u.n1, n2 = u.n2, n3 = u.n3, n4 = u.n4,"
                      " n5 = u.n5, listed = u.listed FROM unnest($10::text[], $11::int8[], $12::int8[], $13::int8[],"
                      " $14::int8[], $15::int8[], $16::int8[], $17::bool[]) AS u(prefix, n0, n1, n2, n3, n4, n5, listed)"
                      " WHERE c.prefix = u.prefix),"
                      " u AS (DELETE FROM kvs_best_lists WHERE (prefix, format) IN (SELECT * FROM unnest($22::text[], $23::int4[])))"
                      " INSERT INTO kvs_best_lists SELECT u.p, u.f, u.i::int8[], u.s::float8[]"
                      " FROM unnest($18::text[], $19::int4[], $20::text[], $21::text[]) AS u(p, f, i, s)"
                      " ON CONFLICT(prefix, format) DO UPDATE SET ids = excluded.ids, scores = excluded.scores"));
      if (!r.ok()) return failed();
    }
    return true;
  }
  bool matches(const std::string& prefix, int format, const std::function<void(const TermsOf&)>& each) override {
    auto read = [&](const Result& r) {
      TermsOf v;
      for (int i = 0; i < r.rows(); ++i) {
        v.id = r.num(i, 0);
        v.format = format_index(r.bytes(i, 1));
        v.title_terms = r.bytes(i, 2);
        v.keyword_terms = r.bytes(i, 3);
        each(v);
      }
    };
    if (!prefix.empty()) {
      size_t n = 0;
      Result r(Params().text(prefix_query({prefix})).text(all_formats(&n)[format].key).exec(
          s_.writer_, "SELECT id, format, title_terms, keyword_terms FROM kvs_terms WHERE doc @@ $1::tsquery AND format = $2"));
      if (!r.ok()) return failed();
      read(r);
      return true;
    }
    // Every video, a slice at a time.
    for (int64_t after = -1;;) {
      Result r(Params().num(after).num(kScanSlice).exec(
          s_.writer_, "SELECT id, format, title_terms, keyword_terms FROM kvs_terms WHERE id > $1 ORDER BY id LIMIT $2"));
      if (!r.ok()) return failed();
      read(r);
      if (r.rows() < kScanSlice) return true;
      after = r.num(r.rows() - 1, 0);
    }
  }
  bool drop_all() override { return s_.exec("DELETE FROM kvs_prefix_counts; DELETE FROM kvs_best_lists;"); }

 private:
  static constexpr size_t kRowsAtOnce = 5000;
  static constexpr int kScanSlice = 50000;
  bool failed() {
    s_.error_ = pg_error(s_.writer_);
    return false;
  }
  PgStore& s_;
};

bool PgStore::begin() {
  pending_.clear();
  if (!exec("BEGIN")) return false;
  // Another writer's changes since our own last one make the rows we keep stale.
  Result st(Params().exec(writer_, "SELECT gen, nrow, EXISTS(SELECT 1 FROM kvs_prefix_counts),"
                                   " EXISTS(SELECT 1 FROM kvs_postings WHERE term = '') FROM kvs_stats"));
  if (st.rows() != 1) return error_ = pg_error(writer_), false;
  if (st.num(0, 0) != written_gen_) kept_.forget();
  written_gen_ = st.num(0, 0);
  if (kept_checked_) return true;
  // An index made before the kept rows existed gets them now, once.
  KeptIo io(*this);
  if (st.num(0, 1) > 0 && !st.num(0, 2) && !kept_.rebuild(io)) return false;
  // Likewise the postings; the row of the empty term says they are there.
  if (!st.num(0, 3) && !rebuild_postings()) return false;
  kept_.keep_postings(true);
  kept_checked_ = true;
  return true;
}

bool PgStore::rebuild_postings() {
  KeptIo io(*this);
  return exec("DELETE FROM kvs_postings") && kept_.rebuild_postings(io) &&
         exec("INSERT INTO kvs_postings VALUES('', 0, ''::bytea)");
}

bool PgStore::commit() {
  KeptIo io(*this);
  if (!send_pending() || !kept_.flush(io)) {
    kept_.forget();
    return false;
  }
  return exec("COMMIT");
}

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
  if (!send_pending()) return out;
  Result r(Params().bytes(root).exec(writer_, "SELECT path, size, mtime, video FROM kvs_files WHERE root = $1"));
  for (int i = 0; i < r.rows(); ++i) {
    KnownFile& k = out[r.bytes(i, 0)];
    k.size = (uint64_t)r.num(i, 1);
    k.mtime = r.num(i, 2);
    k.video = r.num(i, 3) != 0;
  }
  return out;
}

bool PgStore::put_video(const IndexedVideo& v) { return queue({Pending::kVideo, v}); }

bool PgStore::put_rejected(const std::string& path, const std::string& root, uint64_t size, int64_t mtime) {
  Pending p{Pending::kRejected, {}};
  p.v.clip.path = path, p.v.root = root, p.v.clip.size = size, p.v.mtime = mtime;
  return queue(std::move(p));
}

bool PgStore::remove_file(const std::string& path) {
  Pending p{Pending::kRemove, {}};
  p.v.clip.path = path;
  return queue(std::move(p));
}

bool PgStore::queue(Pending p) {
  pending_.push_back(std::move(p));
  return pending_.size() < kMaxPending || send_pending();
}

// The waiting writes in a few statements, whatever their number: the old versions of their
// files go (their terms noted for the kept lists), then the new videos, terms, thumbnails and
// files in one statement, with numbers taken from the sequence in the order they were written.
bool PgStore::send_pending() {
  if (pending_.empty()) return true;
  std::vector<Pending> ops;
  {
    // A file written twice in one batch: its last write counts.
    std::unordered_map<std::string, size_t> last;
    for (size_t i = 0; i < pending_.size(); ++i) last[pending_[i].v.clip.path] = i;
    for (size_t i = 0; i < pending_.size(); ++i)
      if (last[pending_[i].v.clip.path] == i) ops.push_back(std::move(pending_[i]));
    pending_.clear();
  }
  auto fail = [this] { return error_ = pg_error(writer_), false; };
  std::string in;
  Params paths;
  for (size_t i = 0; i < ops.size(); ++i) {
    paths.bytes(ops[i].v.clip.path);
    in += (i ? ", $" : "$") + std::to_string(i + 1);
  }
  Result gone(paths.exec(writer_, ("WITH gone AS (DELETE FROM kvs_videos WHERE path IN (" + in + ") RETURNING id),"
                                   " t AS (DELETE FROM kvs_thumbs WHERE id IN (SELECT id FROM gone)),"
                                   " f AS (DELETE FROM kvs_files WHERE path IN (" + in + ")),"
                                   " w AS (DELETE FROM kvs_terms WHERE id IN (SELECT id FROM gone)"
                                   " RETURNING id, format, title_terms, keyword_terms)"
                                   " SELECT id, format, title_terms, keyword_terms FROM w ORDER BY id").c_str()));
  if (!gone.ok()) return fail();
  for (int i = 0; i < gone.rows(); ++i)
    kept_.removed({gone.num(i, 0), format_index(gone.bytes(i, 1)), gone.bytes(i, 2), gone.bytes(i, 3)});
  size_t videos = 0;
  for (const Pending& p : ops) videos += p.kind == Pending::kVideo;
  std::vector<int64_t> ids;
  if (videos) {
    Result seq(Params().num((int64_t)videos).exec(
        writer_, "SELECT nextval(pg_get_serial_sequence('kvs_videos', 'id')) FROM generate_series(1, $1)"));
    if (seq.rows() != (int)videos) return fail();
    for (int i = 0; i < seq.rows(); ++i) ids.push_back(seq.num(i, 0));
    std::sort(ids.begin(), ids.end());
  }
  Params p;
  int n = 0;
  auto arg = [&n] { return "$" + std::to_string(++n); };
  std::string vrows, trows, throws, frows;
  size_t next_id = 0;
  for (const Pending& op : ops) {
    if (op.kind == Pending::kRemove) continue;
    const Clip& c = op.v.clip;
    std::string path = arg(), root = arg();
    p.bytes(c.path).bytes(op.v.root);
    frows += (frows.empty() ? "(" : ", (") + path + ", " + root + ", " + arg() + ", " + arg() +
             (op.kind == Pending::kVideo ? ", true)" : ", false)");
    p.num((int64_t)c.size).num(op.v.mtime);
    if (op.kind != Pending::kVideo) continue;
    TermsOf kept{ids[next_id++], format_index(c.format), index_terms(c.title), index_terms(c.keywords)};
    std::string id = arg();
    p.num(kept.id);
    std::string format = arg();
    p.text(c.format);
    vrows += (vrows.empty() ? "(" : ", (") + id + ", " + path + ", " + root + ", " + format;
    for (int i = 0; i < 4; ++i) vrows += ", " + arg();
    p.text(c.name).bytes(c.title).bytes(c.keywords).bytes(c.summary);
    for (int i = 0; i < 7; ++i) vrows += ", " + arg();
    vrows += ")";
    p.num((int64_t)c.size).num(c.duration).num(c.width).num(c.height);
    p.text(op.v.thumb.empty() ? std::string() : c.thumb_name).num(c.thumb_width).num(c.thumb_height);
    std::string tt = arg(), kt = arg();
    p.text(kept.title_terms).text(kept.keyword_terms);
    trows += (trows.empty() ? "(" : ", (") + id + ", " + tt + ", " + kt + ", " + format +
             ", array_to_tsvector(array_remove(string_to_array(" + tt + " || ' ' || " + kt + ", ' '), '')))";
    if (!op.v.thumb.empty()) {
      throws += (throws.empty() ? "(" : ", (") + id + ", " + arg() + ")";
      p.bytes(op.v.thumb);
    }
    kept_.added(kept);
  }
  std::string sql;
  if (!vrows.empty())
    sql += "WITH v AS (INSERT INTO kvs_videos(id, path, root, format, name, title, keywords, summary, size,"
           " duration, width, height, thumb_name, thumb_width, thumb_height) VALUES " + vrows + "),"
           " t AS (INSERT INTO kvs_terms(id, title_terms, keyword_terms, format, doc) VALUES " + trows + ")" +
           (throws.empty() ? "" : ", th AS (INSERT INTO kvs_thumbs(id, jpeg) VALUES " + throws + ")") + " ";
  if (!frows.empty()) {
    Result ins(p.exec(writer_, (sql + "INSERT INTO kvs_files(path, root, size, mtime, video) VALUES " + frows).c_str()));
    if (!ins.ok()) return fail();
  }
  Result st(Params().num((int64_t)videos - gone.rows()).exec(
      writer_, "UPDATE kvs_stats SET nrow = nrow + $1, gen = gen + 1 RETURNING gen"));
  if (st.rows() != 1) return fail();
  written_gen_ = st.num(0, 0);
  KeptIo io(*this);
  return !kept_.due() || kept_.flush(io);
}

// Searches need nothing more: autovacuum keeps the table's statistics.
bool PgStore::optimize() { return true; }

bool PgStore::clear() {
  if (!send_pending()) return false;
  kept_.forget();
  // DELETE, not TRUNCATE: readers go on seeing the old index until the new one is committed.
  return exec("DELETE FROM kvs_prefix_counts; DELETE FROM kvs_best_lists; DELETE FROM kvs_postings WHERE term <> '';"
              " DELETE FROM kvs_thumbs; DELETE FROM kvs_terms;"
              " DELETE FROM kvs_videos; DELETE FROM kvs_files; DELETE FROM kvs_roots; DELETE FROM kvs_root_labels;"
              " UPDATE kvs_stats SET nrow = 0, gen = gen + 1;");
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
  KeptIo io(*this);
  if (!kept_.rebuild(io) || !rebuild_postings()) return fail();
  Result seq(Params().num(id).exec(writer_, "SELECT setval(pg_get_serial_sequence('kvs_videos', 'id'), greatest($1, 1))"));
  Result st(Params().num(id - first + 1).exec(writer_, "UPDATE kvs_stats SET nrow = nrow + $1, gen = gen + 1"));
  if (!seq.ok() || !st.ok()) return fail();
  // Fresh statistics, so the planner knows the tables' new size at once, and the visibility
  // map set, so counting matches need not visit every matching row.
  return commit() && exec("VACUUM (ANALYZE) kvs_videos") && exec("VACUUM (ANALYZE) kvs_terms");
}
