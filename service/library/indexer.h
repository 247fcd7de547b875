// Builds and refreshes the video index from folders of videos.
#pragma once
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "store_writer.h"
#include "windows1252.h"

struct IndexStats {
  size_t added = 0, updated = 0, unchanged = 0, removed = 0, skipped = 0;
  size_t read = 0;  // files read this run (videos and skipped ones)
  double seconds = 0, probe_seconds = 0, thumb_seconds = 0;
};

struct IndexOptions {
  FILE* log = stderr;     // skipped files, progress and the summary
  bool terminal = false;  // progress as one line rewritten in place, else a log line now and then
  size_t limit = 0;       // read at most this many new or changed files this run (0: all)
  // Set from another thread: the run commits what it has read and returns (a service stopping).
  const std::atomic<bool>* stop = nullptr;
};

// Walks the folders, reads new and changed files (size or modification time differ from the
// index), drops vanished ones. Work is committed in small transactions, so a run that is stopped
// leaves a consistent index and the next run goes on from there. false only when the index
// itself fails; a file that cannot be read is skipped, logged and counted.
bool index_folders(WritableStore& store, const std::vector<std::string>& dirs,
                   const IndexOptions& options, IndexStats* stats, std::string* error);

// As index_folders, but only the given paths (files or folders, absolute, below the real paths of
// dirs) are looked at: what exists there is read when new or changed, what the index knows there
// and is gone is dropped. dirs are all the folders indexed, as given to index_folders (they fix the
// served names). The index is not optimised afterwards: this runs for a few files at a time.
bool index_paths(WritableStore& store, const std::vector<std::string>& dirs, const std::vector<std::string>& paths,
                 const IndexOptions& options, IndexStats* stats, std::string* error);

// A file name made readable as a title: no extension, '_', '.' and '-' as blanks, blanks
// collapsed, the first letter a capital ("harbour_at-night.avi" -> "Harbour at night").
std::string title_from_name(const std::string& file_name);
