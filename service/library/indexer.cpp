#include "indexer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>

#include "media.h"
#include "store.h"
#include "units.h"

namespace {

struct FoundFile {
  std::string path;  // below the root's real path
  std::string rel;   // relative to the root
  uint64_t size = 0;
  int64_t mtime = 0;  // nanoseconds: a file rewritten within a second still counts as changed
};

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

bool inside(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         (root == "/" || path[root.size()] == '/');
}

std::string base_name(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

std::string own_name(const std::string& real) { return real == "/" ? "root" : base_name(real); }

struct Walk {
  std::string own_index;           // the index file: never a video
  std::vector<std::string> roots;  // every folder given: one inside another is its own root
  const IndexOptions* opt;
  IndexStats* stats;
};

void visit(const std::string& root, const std::string& rel, const Walk& w, std::vector<FoundFile>& out);

// Every regular file below dir, sorted.
void walk(const std::string& root, const std::string& rel, const Walk& w, std::vector<FoundFile>& out) {
  std::string dir = rel.empty() ? root : root + "/" + rel;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    fprintf(w.opt->log, "skipped %s: cannot read the folder (%s)\n", dir.c_str(), strerror(errno));
    ++w.stats->skipped;
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) visit(root, rel.empty() ? n : rel + "/" + n, w, out);
}

// One entry below the root: a folder is walked, a file kept. A symbolic link counts only when it
// leads to a file inside the root; linked folders are not followed (no loops, nothing outside; one
// inside the root holds nothing the walk does not find where it lies), and the log says which it was.
void visit(const std::string& root, const std::string& r, const Walk& w, std::vector<FoundFile>& out) {
  std::string p = root + "/" + r;
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (std::find(w.roots.begin(), w.roots.end(), p) == w.roots.end()) walk(root, r, w, out);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target = real_path(p);
    const char* why = nullptr;
    if (target.empty() || stat(p.c_str(), &st) != 0)
      why = "a link that leads nowhere";
    else if (S_ISDIR(st.st_mode))
      why = inside(target, root) ? "a link to a folder inside the folder, not followed (its videos are indexed where they lie)"
                                 : "a link to a folder outside the folder, not followed";
    else if (!inside(target, root))
      why = "a link that leads outside the folder";
    else if (!S_ISREG(st.st_mode))
      why = "a link to something that is not a file";
    if (why) {
      fprintf(w.opt->log, "skipped %s: %s\n", p.c_str(), why);
      ++w.stats->skipped;
      return;
    }
  }
  if (!S_ISREG(st.st_mode)) return;
  // The index itself may lie in the folder: it and SQLite's files beside it are no videos.
  if (p.compare(0, w.own_index.size(), w.own_index) == 0 &&
      (p.size() == w.own_index.size() || p[w.own_index.size()] == '-'))
    return;
  out.push_back(FoundFile{p, r, (uint64_t)st.st_size, (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec});
}

struct Root {
  std::string real, label;  // its real path; the first part of its videos' served names
  std::vector<FoundFile> files;
};

// Labels tried for a folder of an index made before labels were kept.
constexpr int kMaxOldLabels = 100;

// The label of a folder indexed before labels were kept: the one a video of it is served
// under. Empty when it has no video.
std::string old_label(WritableStore& store, const std::string& root, const std::string& own) {
  for (const auto& k : store.known_files(root)) {
    if (!k.second.video || k.first.size() <= root.size() + 1) continue;
    std::string rel = k.first.substr(root.size() + 1);
    for (int n = 1; n <= kMaxOldLabels; ++n) {
      std::string label = n == 1 ? own : own + "-" + std::to_string(n);
      Clip c;
      if (store.find_video(encode_url_path(label + "/" + rel), &c) && c.path == k.first) return label;
    }
    break;  // one video tells
  }
  return std::string();
}

// Served names start with the folder's label. A folder keeps the label it was first given
// (kept in the index), so another order of folders names nothing anew; a new one takes its
// own name, or "-2" (and so on) after it when another folder of the index or one given
// before it holds that. Gives back the folders whose labels are to be kept now.
std::set<std::string> give_labels(WritableStore& store, std::vector<Root>& roots) {
  std::map<std::string, std::string> kept = store.root_labels();
  std::set<std::string> taken, fresh;
  for (const auto& k : kept) taken.insert(k.second);
  for (Root& r : roots) {
    if (kept.count(r.real)) continue;
    r.label = old_label(store, r.real, own_name(r.real));
    if (!r.label.empty()) taken.insert(r.label), fresh.insert(r.real);
  }
  for (Root& r : roots) {
    auto k = kept.find(r.real);
    if (k != kept.end()) {
      r.label = k->second;
    } else if (r.label.empty()) {
      std::string own = own_name(r.real);
      r.label = own;
      for (int n = 2; taken.count(r.label); ++n) r.label = own + "-" + std::to_string(n);
      taken.insert(r.label);
      fresh.insert(r.real);
    }
  }
  return fresh;
}

// Files done of total, rate and time left: rewritten in place on a terminal, else a plain line
// every few seconds.
class Progress {
 public:
  Progress(const IndexOptions& opt, size_t total) : opt_(opt), total_(total), start_(now()), last_(start_) {}
  void step(size_t done) {
    double t = now();
    if (done < total_ && t - last_ < (opt_.terminal ? 0.2 : 5.0)) return;
    last_ = t;
    double rate = done / std::max(t - start_, 1e-6);
    std::string left = rate > 0 ? duration_text((int)((total_ - done) / rate + 0.5)) : "?";
    if (opt_.terminal)
      fprintf(opt_.log, "\r\033[Kindexing: %zu of %zu files, %.1f files/s, %s left", done, total_, rate, left.c_str());
    else
      fprintf(opt_.log, "indexing: %zu of %zu files, %.1f files/s, %s left\n", done, total_, rate, left.c_str());
    fflush(opt_.log);
    shown_ = true;
  }
  // A line of its own (a skipped file) without breaking the progress line.
  void note() {
    if (opt_.terminal && shown_) fputs("\r\033[K", opt_.log);
  }
  void end() {
    if (opt_.terminal && shown_) fputc('\n', opt_.log);
  }

 private:
  const IndexOptions& opt_;
  size_t total_;
  double start_, last_;
  bool shown_ = false;
};

// Commits every so many files or seconds: a stopped run loses little and the service sees
// new videos soon.
constexpr size_t kBatchFiles = 32;
constexpr double kBatchSeconds = 2.0;

}  // namespace

std::string title_from_name(const std::string& file_name) {
  std::string stem = file_name;
  size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos && dot > 0) stem.resize(dot);
  std::string out;
  for (char c : stem) {
    if (c == '_' || c == '.' || c == '-' || (unsigned char)c <= 32) c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = (char)(out[0] - 32);
  return out.empty() ? file_name : out;
}

namespace {

// Whether path or a folder it lies in is in the set.
bool covered(const std::string& path, const std::set<std::string>& paths) {
  for (size_t slash = path.size(); slash != std::string::npos && slash > 0; slash = path.find_last_of('/', slash - 1))
    if (paths.count(path.substr(0, slash))) return true;
  return false;
}

// The deepest of the roots that holds path (or is it); empty when none does.
std::string root_of(const std::string& path, const std::vector<std::string>& roots) {
  std::string best;
  for (const std::string& r : roots)
    if ((path == r || inside(path, r)) && r.size() > best.size()) best = r;
  return best;
}

// The whole folders, or only the paths in scope when there is one.
bool index_run(WritableStore& store, const std::vector<std::string>& dirs, const std::vector<std::string>* scope,
               const IndexOptions& opt, IndexStats* stats, std::string* error) {
  double started = now();
  std::vector<Root> roots;
  Walk w{real_path(store.path()), {}, &opt, stats};
  for (const std::string& d : dirs) {
    Root r;
    r.real = real_path(d);
    struct stat st;
    if (r.real.empty() || stat(r.real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      *error = "not a folder: " + d;
      return false;
    }
    if (std::find(w.roots.begin(), w.roots.end(), r.real) != w.roots.end()) continue;  // given twice
    w.roots.push_back(r.real);
    roots.push_back(std::move(r));
  }
  std::set<std::string> new_labels = give_labels(store, roots);
  std::set<std::string> in_scope;
  if (scope) in_scope.insert(scope->begin(), scope->end());
  for (Root& r : roots) {
    if (!scope) walk(r.real, "", w, r.files);
    for (const std::string& p : in_scope) {
      if (root_of(p, w.roots) != r.real) continue;
      if (p == r.real) walk(r.real, "", w, r.files);
      else visit(r.real, p.substr(r.real.size() + 1), w, r.files);
    }
  }

  // Vanished files go first, in one transaction; then what is new or changed.
  std::vector<const FoundFile*> todo;
  std::vector<const Root*> todo_root;
  std::vector<bool> todo_known;  // a video before: a change, not an addition
  if (!store.begin()) return *error = store.last_error(), false;
  for (const Root& r : roots) {
    if (!store.add_root(r.real)) return *error = store.last_error(), false;
    if (new_labels.count(r.real) && !store.set_root_label(r.real, r.label)) return *error = store.last_error(), false;
    std::map<std::string, KnownFile> known = store.known_files(r.real);
    for (auto k = known.begin(); scope && k != known.end();)
      k = covered(k->first, in_scope) && root_of(k->first, w.roots) == r.real ? std::next(k) : known.erase(k);
    for (const FoundFile& f : r.files) {
      auto k = known.find(f.path);
      if (k != known.end() && k->second.size == f.size && k->second.mtime == f.mtime) {
        stats->unchanged += k->second.video;
      } else {
        todo.push_back(&f);
        todo_root.push_back(&r);
        todo_known.push_back(k != known.end() && k->second.video);
      }
      if (k != known.end()) known.erase(k);
    }
    for (const auto& gone : known) {
      if (!store.remove_file(gone.first)) return *error = store.last_error(), false;
      stats->removed += gone.second.video;
    }
  }
  if (!store.commit()) return *error = store.last_error(), false;
  if (opt.limit && todo.size() > opt.limit) todo.resize(opt.limit);

  Progress progress(opt, todo.size());
  double batch_start = now();
  size_t in_batch = 0;
  bool open = false;
  for (size_t i = 0; i < todo.size(); ++i) {
    const FoundFile& f = *todo[i];
    const Root& r = *todo_root[i];
    if (!open && !(open = store.begin())) return *error = store.last_error(), false;
    MediaInfo m;
    std::string why;
    bool known_before = todo_known[i];
    bool ok = read_media(f.path, &m, &why);
    stats->probe_seconds += m.probe_seconds;
    stats->thumb_seconds += m.thumb_seconds;
    ++stats->read;
    if (!ok) {
      progress.note();
      fprintf(opt.log, "skipped %s: %s\n", f.path.c_str(), why.c_str());
      ++stats->skipped;
      // An unreadable file is forgotten, not remembered as no video: once it can be read (its
      // permissions mended, size and time unchanged) the next run reads it.
      bool kept = m.unreadable ? store.remove_file(f.path) : store.put_rejected(f.path, r.real, f.size, f.mtime);
      if (!kept) return *error = store.last_error(), false;
    } else {
      IndexedVideo v;
      Clip& c = v.clip;
      c.path = f.path;
      c.name = encode_url_path(r.label + "/" + f.rel);
      c.format = m.format;
      bool tagged = m.title.find_first_not_of(" \t\r\n") != std::string::npos;
      c.title = to_windows1252(tagged ? m.title : title_from_name(base_name(f.rel)));
      // The folders it lies in find it too ("holiday" finds everything in Holiday 2019/).
      std::string folders = f.rel.find('/') == std::string::npos ? "" : f.rel.substr(0, f.rel.find_last_of('/'));
      std::replace(folders.begin(), folders.end(), '/', ' ');
      c.keywords = to_windows1252(folders);
      c.summary = to_windows1252(r.label + "/" + f.rel);
      c.size = f.size;
      c.duration = m.duration;
      c.width = m.width;
      c.height = m.height;
      c.thumb_name = c.name + ".jpg";
      c.thumb_width = m.thumb_width;
      c.thumb_height = m.thumb_height;
      v.root = r.real;
      v.mtime = f.mtime;
      v.thumb = m.thumb;
      if (!store.put_video(v)) {
        progress.note();
        fprintf(opt.log, "skipped %s: %s\n", f.path.c_str(), store.last_error().c_str());
        ++stats->skipped;
      } else {
        ++(known_before ? stats->updated : stats->added);
      }
    }
    ++in_batch;
    bool last = i + 1 == todo.size() || (opt.stop && opt.stop->load());
    if (in_batch >= kBatchFiles || now() - batch_start >= kBatchSeconds || last) {
      if (!store.commit()) return *error = store.last_error(), false;
      open = false;
      in_batch = 0;
      batch_start = now();
    }
    progress.step(i + 1);
    if (last) break;
  }
  progress.end();
  // Many small transactions leave the full-text index in many pieces, each searched on its own.
  // (Not for a few paths, nor while the service stops: it would rewrite a large index.)
  bool stopping = opt.stop && opt.stop->load();
  if (!scope && !stopping && (stats->added + stats->updated + stats->removed) && !store.optimize())
    return *error = store.last_error(), false;
  stats->seconds = now() - started;
  return true;
}

}  // namespace

bool index_folders(WritableStore& store, const std::vector<std::string>& dirs,
                   const IndexOptions& opt, IndexStats* stats, std::string* error) {
  return index_run(store, dirs, nullptr, opt, stats, error);
}

bool index_paths(WritableStore& store, const std::vector<std::string>& dirs, const std::vector<std::string>& paths,
                 const IndexOptions& opt, IndexStats* stats, std::string* error) {
  // A path inside another one of the list is looked at with it: once.
  std::set<std::string> all(paths.begin(), paths.end());
  std::vector<std::string> outer;
  for (const std::string& p : all)
    if (!covered(p.substr(0, p.find_last_of('/')), all)) outer.push_back(p);
  return index_run(store, dirs, &outer, opt, stats, error);
}
