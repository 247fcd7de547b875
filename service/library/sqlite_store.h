// The video index in one SQLite file: the videos, their thumbnails and a full-text table (FTS5)
// of their index terms. Readers share it from any thread; one writer (the indexer) at a time.
// Readers follow the file at the path: an index rebuilt there or moved there (mv) is read from
// the next search on, each search wholly from one file.
#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "best_lists.h"
#include "store_writer.h"

// The FTS5 query of a search's words and formats in the index's full-text table.
std::string match_expression(const SearchQuery& q);

class SqliteStore : public WritableStore {
 public:
  ~SqliteStore() override;
  // Opens (and for writing creates) the index. false with a message when it cannot. A writer
  // that creates the file removes a journal left at the path by a file deleted before.
  bool open(const std::string& path, bool write, std::string* error);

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
  bool optimize() override;  // merges the full-text index into one piece (after many changes)
  const std::string& last_error() const override { return error_; }
  const std::string& path() const override { return path_; }

  // A connection with the statements it has prepared, kept for its next use.
  struct Connection {
    sqlite3* db = nullptr;
    std::map<const char*, sqlite3_stmt*> statements;  // by the SQL text's address
    uint64_t generation = 0;                          // of the file it reads (see file_)
    ~Connection();
  };

 private:
  class Lease;
  class KeptIo;
  enum class Kept { kAnswered, kRank, kFailed };
  Kept search_kept(Connection& c, const SearchQuery& q, SearchResult* out);
  Kept search_words(Connection& c, const SearchQuery& q, int64_t videos, SearchResult* out);
  Kept search_postings(Connection& c, const SearchQuery& q, const double* idf, SearchResult* out);
  Connection* reader();
  void follow_path(std::unique_lock<std::mutex>& lock);
  void give_back(Connection* c, bool keep = true);  // closed when not kept
  bool exec(const char* sql);

  std::string path_;
  Connection writer_;
  std::mutex pool_mu_;
  std::vector<Connection*> pool_;  // idle read connections, all of the current generation
  // The file at the path when it was last looked at, and its generation: a new file there
  // (another device or inode) is a new generation. Its first reader waits until every
  // connection to the older file is back and closed: SQLite finds the journal files beside the
  // path by name, and a connection to the old file left open beside one to the new would
  // share them.
  dev_t file_dev_ = 0;
  ino_t file_ino_ = 0;
  uint64_t generation_ = 0;
  size_t leased_ = 0, leased_old_ = 0;  // connections out, and of those the older generation's
  std::condition_variable drained_;
  std::string error_;
  KeptRows kept_;             // the writer's changes to the kept lists, and the rows it read
  int64_t data_version_ = -1;  // the index as the writer last saw it (PRAGMA data_version)
  bool kept_checked_ = false;  // whether the kept rows were found (or made) for this index
};
