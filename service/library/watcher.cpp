#include "watcher.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Everything that changes what a folder holds; a file's writes end with its close.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
constexpr size_t kReadBuffer = 64 * 1024;

bool inside(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

FolderWatcher::FolderWatcher(std::vector<std::string> roots, std::string ignore, double settle_seconds)
    : roots_(std::move(roots)), ignore_(std::move(ignore)), settle_(settle_seconds) {}

FolderWatcher::~FolderWatcher() {
  if (fd_ >= 0) close(fd_);
}

bool FolderWatcher::start(FILE* log, std::string* error) {
  log_ = log;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return *error = std::string("cannot follow the folders: ") + strerror(errno), false;
  for (const std::string& r : roots_) watch_tree(r);
  return true;
}

// Watches dir and every folder below it (not through links). Watching before listing means a
// folder made meanwhile is seen either way.
void FolderWatcher::watch_tree(const std::string& dir) {
  int wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask);
  if (wd < 0) {
    if (!warned_ && errno != ENOENT && errno != ENOTDIR) {
      fprintf(log_, "kvs-service: cannot follow %s (%s); the rescans still find its changes\n", dir.c_str(),
              strerror(errno));
      fflush(log_);
      warned_ = true;
    }
    return;
  }
  dirs_[wd] = dir;
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      subdirs.push_back(p);
  }
  closedir(d);
  for (const std::string& s : subdirs) watch_tree(s);
}

// A folder moved away or deleted: its watches (and those below) name paths that no longer hold.
void FolderWatcher::unwatch_tree(const std::string& dir) {
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (it->second == dir || inside(it->second, dir)) {
      inotify_rm_watch(fd_, it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::look(const std::string& path, Pending* p) {
  struct stat st;
  p->exists = stat(path.c_str(), &st) == 0;
  p->size = p->exists ? (uint64_t)st.st_size : 0;
  p->mtime = p->exists ? (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec : 0;
}

// A notice for path: closed when its writing is over (closed, moved in, gone, a folder).
void FolderWatcher::touch(const std::string& path, bool closed, double now) {
  Pending& p = pending_[path];
  p.last = now;
  p.closed = closed;
  if (closed) look(path, &p);
}

void FolderWatcher::read_notices(double now) {
  alignas(inotify_event) char buf[kReadBuffer];
  for (;;) {
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return;
    for (char* at = buf; at < buf + n;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        // Notices were dropped: what they said is for a rescan to find; watch anew what exists.
        lost_ = true;
        for (const std::string& r : roots_) watch_tree(r);
        continue;
      }
      auto dir = dirs_.find(e->wd);
      if (dir == dirs_.end()) continue;
      if (e->mask & (IN_IGNORED | IN_DELETE_SELF)) {
        if (e->mask & IN_IGNORED) dirs_.erase(dir);
        continue;
      }
      if (!e->len) continue;
      std::string path = dir->second + "/" + e->name;
      if (!ignore_.empty() && path.compare(0, ignore_.size(), ignore_) == 0) continue;
      if (e->mask & IN_ISDIR) {
        if (e->mask & (IN_CREATE | IN_MOVED_TO)) watch_tree(path);
        if (e->mask & (IN_DELETE | IN_MOVED_FROM)) unwatch_tree(path);
        if (e->mask & (IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM)) touch(path, true, now);
      } else if (e->mask & IN_CREATE) {
        // A link made (symbolic or hard) is complete at once: no writing, no close follows.
        struct stat st;
        touch(path, lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || st.st_nlink > 1), now);
      } else if (e->mask & IN_MODIFY) {
        touch(path, false, now);
      } else if (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) {
        touch(path, true, now);
      } else if (e->mask & IN_ATTRIB) {
        // A new modification time (touch) is a change; a file being written stays unsettled.
        auto p = pending_.find(path);
        touch(path, p == pending_.end() || p->second.closed, now);
      }
    }
  }
}

FolderWatcher::Changes FolderWatcher::take_settled(double now, size_t max) {
  Changes c;
  c.rescan = lost_;
  lost_ = false;
  for (auto it = pending_.begin(); it != pending_.end() && c.paths.size() < max;) {
    Pending& p = it->second;
    if (!p.closed || now - p.last < settle_) {
      ++it;
      continue;
    }
    Pending seen;
    look(it->first, &seen);
    if (seen.exists != p.exists || seen.size != p.size || seen.mtime != p.mtime) {
      // Still changing without notices (written through a mapping, say): wait another while.
      seen.last = now;
      seen.closed = true;
      p = seen;
      ++it;
      continue;
    }
    c.paths.push_back(it->first);
    it = pending_.erase(it);
  }
  return c;
}

double FolderWatcher::next_due(double now) const {
  double due = -1;
  for (const auto& it : pending_) {
    if (!it.second.closed) continue;
    double left = it.second.last + settle_ - now;
    if (left < 0) left = 0;
    if (due < 0 || left < due) due = left;
  }
  return due;
}
