// The video index in one SQLite file: the videos, their thumbnails and a full-text table (FTS5)
// of their index terms. Readers share it from any thread; one writer (the indexer) at a time.
#pragma once
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store_writer.h"

class SqliteStore : public WritableStore {
 public:
  ~SqliteStore() override;
  // Opens (and for writing creates) the index. false with a message when it cannot.
  bool open(const std::string& path, bool write, std::string* error);

  bool search(const SearchQuery& query, SearchResult* out, std::string* error) override;
  bool find_video(const std::string& name, Clip* out) override;
  bool find_thumb(const std::string& name, std::string* jpeg) override;
  size_t count() override;
  bool status(size_t* videos, uint64_t* generation, std::string* error) override;

  bool begin() override;
  bool commit() override;
  bool add_root(const std::string& root) override;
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
    ~Connection();
  };

 private:
  class Lease;
  Connection* reader();
  void give_back(Connection* c);
  bool exec(const char* sql);

  std::string path_;
  Connection writer_;
  std::mutex pool_mu_;
  std::vector<Connection*> pool_;  // idle read connections
  std::string error_;
};
