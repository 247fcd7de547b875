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
  std::vector<std::string> roots() override;
  size_t count() override;

  bool begin() override;
  bool commit() override;
  bool add_root(const std::string& root) override;
  std::map<std::string, KnownFile> known_files(const std::string& root) override;
  bool put_video(const IndexedVideo& v) override;
  bool put_rejected(const std::string& path, const std::string& root, uint64_t size, int64_t mtime) override;
  bool remove_file(const std::string& path) override;
  bool clear() override;
  const std::string& last_error() const override { return error_; }

 private:
  sqlite3* reader();
  void give_back(sqlite3* db);
  bool exec(const char* sql);

  std::string path_;
  sqlite3* writer_ = nullptr;
  std::mutex pool_mu_;
  std::vector<sqlite3*> pool_;  // idle read connections
  std::string error_;
};
