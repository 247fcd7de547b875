// The video index in one SQLite file: the videos, their thumbnails and a full-text table (FTS5)
// of their index terms. Readers share it from any thread; one writer (the indexer) at a time.
#pragma once
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "store.h"

// One video as the indexer stores it.
struct IndexedVideo {
  Clip clip;          // name, path, title, keywords, summary, format, size, sizes, duration
  std::string root;   // the indexed folder it lies in (real path)
  int64_t mtime = 0;  // modification time, nanoseconds
  std::string thumb;  // JPEG bytes; empty when it has none
};

// What the index knows of a file: its size and time when it was read, and whether it was a video.
struct KnownFile {
  uint64_t size = 0;
  int64_t mtime = 0;
  bool video = false;
};

class SqliteStore : public VideoStore {
 public:
  ~SqliteStore() override;
  // Opens (and for writing creates) the index. false with a message when it cannot.
  bool open(const std::string& path, bool write, std::string* error);

  bool search(const SearchQuery& query, SearchResult* out, std::string* error) override;
  bool find_video(const std::string& name, Clip* out) override;
  bool find_thumb(const std::string& name, std::string* jpeg) override;
  size_t count() override;

  // Writing (one thread). Everything between begin() and commit() lands together or not at all.
  bool begin();
  bool commit();
  bool add_root(const std::string& root);
  std::map<std::string, KnownFile> known_files(const std::string& root);
  bool put_video(const IndexedVideo& v);              // adds or replaces the video at v.clip.path
  bool put_rejected(const std::string& path, const std::string& root, uint64_t size, int64_t mtime);
  bool remove_file(const std::string& path);
  bool clear();  // drops every video, file and folder
  bool optimize();  // merges the full-text index into one piece (after many changes)
  const std::string& last_error() const { return error_; }
  const std::string& path() const { return path_; }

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
