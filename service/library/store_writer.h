// A store the indexer can write: the same calls whichever database keeps the index.
#pragma once
#include <cstdint>
#include <map>
#include <string>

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

class WritableStore : public VideoStore {
 public:
  // Writing (one thread). Everything between begin() and commit() lands together or not at all:
  // readers see the index before the batch or after it, never half of it.
  virtual bool begin() = 0;
  virtual bool commit() = 0;
  virtual bool add_root(const std::string& root) = 0;
  // The first part of the served names of each folder's videos ("videos", "videos-2"), kept
  // from the run that first indexed it, so another order of folders names nothing anew.
  virtual std::map<std::string, std::string> root_labels() = 0;  // by the folder's real path
  virtual bool set_root_label(const std::string& root, const std::string& label) = 0;
  virtual std::map<std::string, KnownFile> known_files(const std::string& root) = 0;
  virtual bool put_video(const IndexedVideo& v) = 0;  // adds or replaces the video at v.clip.path
  virtual bool put_rejected(const std::string& path, const std::string& root, uint64_t size,
                            int64_t mtime) = 0;
  virtual bool remove_file(const std::string& path) = 0;
  virtual bool clear() = 0;  // drops every video, file and folder
  virtual bool optimize() = 0;  // after an index run: whatever makes the next searches fast
  virtual const std::string& last_error() const = 0;
  // The index's own file, which indexing a folder leaves out; empty for a database server.
  virtual const std::string& path() const = 0;
};
