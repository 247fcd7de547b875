// Follows folders through the kernel's file notices (inotify): turns them into the paths whose
// videos must be read again or dropped, once their changes have settled.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

class FolderWatcher {
 public:
  // roots: real paths of the folders followed, every folder below them too. Paths starting with
  // ignore (the index's own files, which change with every commit) are no changes.
  FolderWatcher(std::vector<std::string> roots, std::string ignore, double settle_seconds);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches every folder below the roots; false when notices cannot be had at all. A folder that
  // cannot be watched (the user's watch limit) is reported on log and left to the rescans.
  bool start(FILE* log, std::string* error);
  int fd() const { return fd_; }  // readable when notices wait

  // Takes in the waiting notices without blocking; now in seconds (any steady clock).
  void read_notices(double now);

  struct Changes {
    std::vector<std::string> paths;  // files and folders to look at again (gone ones: to drop)
    bool rescan = false;             // notices were lost: everything must be looked at
  };
  // Up to max paths whose changes have settled: a written file once it is closed and its size and
  // modification time have stayed the same for the settle time; a file still being written is
  // not handed out half-written.
  Changes take_settled(double now, size_t max);
  // Seconds from now until the next waiting path may settle; a negative number when none waits.
  double next_due(double now) const;

 private:
  struct Pending {
    double last = 0;      // the last notice or change seen
    bool closed = false;  // written and closed (or moved in, or a folder)
    uint64_t size = 0;
    int64_t mtime = 0;
    bool exists = false;
  };
  void watch_tree(const std::string& dir);
  void unwatch_tree(const std::string& dir);
  void touch(const std::string& path, bool closed, double now);
  static void look(const std::string& path, Pending* p);

  std::vector<std::string> roots_;
  std::string ignore_;
  double settle_;
  int fd_ = -1;
  FILE* log_ = nullptr;
  bool lost_ = false;
  bool warned_ = false;
  std::map<int, std::string> dirs_;  // watch descriptor -> folder
  std::map<std::string, Pending> pending_;
};
