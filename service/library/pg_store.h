// The video index in a PostgreSQL database, for libraries that outgrow one file and one process:
// any number of services read it while an indexer writes. It answers every search exactly as the
// SQLite index does: the same terms (terms.h), the same matches, and the same relevance,
// computed here from the same term statistics (videos, videos per term, term counts per row)
// with the same arithmetic, ties in index order.
#pragma once
#include <libpq-fe.h>

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "best_lists.h"
#include "pg_connection.h"
#include "store_writer.h"

namespace pg_detail {
class Params;
class Result;
}  // namespace pg_detail

class PgStore : public WritableStore {
 public:
  ~PgStore() override;
  // Connects to `url` (postgresql://... with one or several hosts, or libpq's key=value settings;
  // a password belongs in PGPASSWORD or ~/.pgpass, not in the address). A writer must reach a
  // primary and creates the tables when missing. A reader writes nothing (a hot standby serves
  // as well as the primary); it connects at once to check the address but recovers by itself
  // later: a lost connection is made again on the next request, on whichever of the address's
  // servers answers first. Every read gives up within pg_link::kSearchBudget. false with a
  // message (never the password) when it cannot.
  bool open(const std::string& url, bool write, std::string* error);

  // One word from the best lists kept ready, several words from the postings (postings.h); a
  // word with few matches, or an index made before them, ranked.
  bool search(const SearchQuery& query, SearchResult* out, std::string* error) override;
  // Every match ranked (the ranking the kept lists must reproduce: tests and benchmarks).
  bool search_reference(const SearchQuery& query, SearchResult* out, std::string* error);
  bool find_video(const std::string& name, Clip* out) override;
  bool find_thumb(const std::string& name, std::string* jpeg) override;
  size_t count() override;
  bool status(size_t* videos, uint64_t* generation, std::string* error) override;

  bool begin() override;
  bool commit() override;
  bool add_root(const std::string& root) override;
  std::map<std::string, std::string> root_labels() override;
  bool set_root_label(const std::string& root, const std::string& label) override;
  std::map<std::string, KnownFile> known_files(const std::string& root) override;
  bool put_video(const IndexedVideo& v) override;
  bool put_rejected(const std::string& path, const std::string& root, uint64_t size, int64_t mtime) override;
  bool remove_file(const std::string& path) override;
  bool clear() override;
  bool optimize() override;
  const std::string& last_error() const override { return error_; }
  const std::string& path() const override { return no_file_; }

  // A first load of many videos (generated or imported, not files of an indexed folder): one
  // transaction, COPY instead of one put_video() each, and the full-text index built once at
  // the end instead of row by row; searches wait while it runs. `next` fills in one video at a
  // time and answers false after the last. Writer only; the videos must not be in the index.
  bool bulk_add(const std::function<bool(IndexedVideo*)>& next);

 private:
  using Params = pg_detail::Params;
  using Result = pg_detail::Result;
  class KeptIo;
  // The writes of a transaction wait here and go to the server a batch at a time.
  struct Pending {
    enum Kind { kVideo, kRejected, kRemove } kind;
    IndexedVideo v;  // kVideo; otherwise only clip.path, root, clip.size and mtime
  };
  bool queue(Pending p);
  bool send_pending();
  bool run_read(const Params& params, const std::string& sql, Result* r, std::string* error,
                const char* prepared = nullptr);
  int search_postings(const SearchQuery& q, SearchResult* out, std::string* error);
  bool rebuild_postings();
  static constexpr int kPostingsAttempts = 3;
  bool run_ranking(const SearchQuery& q, bool kept, SearchResult* out, bool* ready, std::string* error);
  void release(PGconn* c);
  bool is_prepared(PGconn* c, const char* name);
  bool prepare(PGconn* c, const Params& params, const char* name, const std::string& sql,
               pg_link::Clock::time_point deadline, std::string* why);
  PGconn* connect(bool write, std::string* error);
  PGconn* reader(std::string* error);
  void give_back(PGconn* c);
  bool exec(const char* sql);

  std::string url_;
  PGconn* writer_ = nullptr;
  std::mutex pool_mu_;
  std::vector<PGconn*> pool_;  // idle read connections
  std::string error_;
  const std::string no_file_;
  // How many videos match each term, as of one generation of the index (see search_sql).
  static constexpr size_t kMaxCounts = 100000;
  std::mutex cache_mu_;
  int64_t counts_gen_ = -1;
  std::unordered_map<std::string, int64_t> counts_;
  std::mutex prepared_mu_;
  std::set<std::pair<PGconn*, std::string>> prepared_;  // statements prepared on each connection
  // The writer's.
  static constexpr size_t kMaxPending = 256;  // writes sent at once at most
  std::vector<Pending> pending_;
  KeptRows kept_;             // the changes to the kept lists, and the rows read
  int64_t written_gen_ = -1;  // the generation the writer's own last change made
  bool kept_checked_ = false;  // whether the kept rows were found (or made) for this index
};

// The database address as it may be shown: a password in it replaced by "***".
std::string redact_db_address(const std::string& db);
