// What the store's search is measured against on the same videos and queries: SQLite's full
// text with its own bm25() (on the index's own FTS5 table), and Xapian 1.4 set up to rank alike
// (BM25 with b = 0, title terms with within-document frequency 4, each query word a wildcard,
// formats a boolean filter), with and without an exact count. Each answers the best 50 ids and
// the number of matches.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

#include "sqlite_store.h"

#ifdef KVS_HAVE_XAPIAN
#include <xapian.h>
#endif

struct PeerAnswer {
  std::vector<int64_t> ids;
  size_t total = 0;
};

class Fts5Bm25 {
 public:
  bool open(const std::string& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
    sqlite3_exec(db_, "PRAGMA mmap_size=268435456", nullptr, nullptr, nullptr);
    return sqlite3_prepare_v2(db_,
                              "SELECT rowid FROM video_terms WHERE video_terms MATCH ?1"
                              " ORDER BY bm25(video_terms, 4.0, 1.0, 0.0) LIMIT 50",
                              -1, &top_, nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(db_, "SELECT count(*) FROM video_terms WHERE video_terms MATCH ?1", -1, &count_,
                              nullptr) == SQLITE_OK;
  }
  ~Fts5Bm25() {
    sqlite3_finalize(top_);
    sqlite3_finalize(count_);
    sqlite3_close(db_);
  }
  PeerAnswer search(const SearchQuery& q) {
    std::string m = match_expression(q);
    PeerAnswer a;
    sqlite3_bind_text(top_, 1, m.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(top_) == SQLITE_ROW) a.ids.push_back(sqlite3_column_int64(top_, 0));
    sqlite3_reset(top_);
    sqlite3_bind_text(count_, 1, m.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(count_) == SQLITE_ROW) a.total = (size_t)sqlite3_column_int64(count_, 0);
    sqlite3_reset(count_);
    return a;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* top_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
};

#ifdef KVS_HAVE_XAPIAN
class XapianPeer {
 public:
  // Videos are added in index order, so Xapian's document numbers are the store's ids.
  explicit XapianPeer(const std::string& dir) : w_(dir, Xapian::DB_CREATE_OR_OVERWRITE) {}
  void add(const std::string& title_terms, const std::string& keyword_terms, const std::string& format) {
    Xapian::Document d;
    auto add_terms = [&](const std::string& terms, Xapian::termcount wdf) {
      for (size_t at = 0; at < terms.size();) {
        size_t end = terms.find(' ', at);
        if (end == std::string::npos) end = terms.size();
        if (end > at) d.add_term(terms.substr(at, end - at), wdf);
        at = end + 1;
      }
    };
    add_terms(title_terms, 4);
    add_terms(keyword_terms, 1);
    d.add_boolean_term("XF" + format);
    w_.add_document(d);
  }
  void done() { w_.commit(); }
  PeerAnswer search(const SearchQuery& q, bool exact) {
    std::vector<Xapian::Query> words;
    for (const std::string& t : q.terms) words.emplace_back(Xapian::Query::OP_WILDCARD, t);
    Xapian::Query query(Xapian::Query::OP_AND, words.begin(), words.end());
    if (!q.formats.empty()) {
      std::vector<Xapian::Query> formats;
      for (const std::string& f : q.formats) formats.emplace_back("XF" + f);
      query = Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(Xapian::Query::OP_OR, formats.begin(), formats.end()));
    }
    Xapian::Enquire e(w_);
    e.set_query(query);
    e.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0, 0.5));
    Xapian::MSet m = e.get_mset(0, 50, exact ? w_.get_doccount() : 0);
    PeerAnswer a;
    for (auto i = m.begin(); i != m.end(); ++i) a.ids.push_back(*i);
    a.total = exact ? m.get_matches_estimated() : m.get_matches_lower_bound();
    return a;
  }

 private:
  Xapian::WritableDatabase w_;
};
#endif
