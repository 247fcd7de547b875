// "run": the service as it is installed. Indexes the folders, answers searches from the index
// (the serve command, unchanged), and meanwhile follows the folders: the kernel's notices bring a
// new, changed, renamed or removed video into the index within seconds, and a full rescan now and
// then finds what sends no notices (network shares).
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

#include "commands.h"
#include "indexer.h"
#include "open_store.h"
#include "settings.h"
#include "watcher.h"

namespace {

constexpr long kDefaultRescanSeconds = 24 * 60 * 60;
// A closed file whose size and time stay put this long is complete (a copy closes and reopens
// files now and then; a download tool touches the time at the end).
constexpr double kSettleSeconds = 1.0;
// Paths read per round between looks at the notices: a flood of new files is taken in portions,
// each committed in small transactions, while searches go on from other threads.
constexpr size_t kPathsPerRound = 256;
// After the index failed (a database out of reach): a full rescan this much later.
constexpr double kRetrySeconds = 60;
constexpr double kLongestWaitSeconds = 3600;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

struct Follow {
  WritableStore& store;
  std::vector<std::string> dirs;
  double rescan_seconds;  // 0: never
  std::atomic<bool> stop{false};
  int wake = -1;  // an eventfd: written once to stop
};

bool changed(const IndexStats& st) { return st.added || st.updated || st.removed || st.skipped; }

// The follower's thread: the first index, then notices and rescans until told to stop. Every
// index run commits as it goes and ends early (committed) when told to stop.
void follow(Follow& f) {
  IndexOptions opt;
  opt.terminal = isatty(2);
  opt.stop = &f.stop;
  std::vector<std::string> roots;
  for (const std::string& d : f.dirs) roots.push_back(real_path(d));
  FolderWatcher watcher(roots, real_path(f.store.path()), kSettleSeconds);
  std::string error;
  if (!watcher.start(stderr, &error)) fprintf(stderr, "kvs-service: %s; only the rescans find changes\n", error.c_str());
  double next_rescan = 0;  // the first index, at once
  while (!f.stop) {
    if (now() >= next_rescan) {
      IndexStats st;
      if (index_folders(f.store, f.dirs, opt, &st, &error)) {
        print_index_summary(stderr, st);
        next_rescan = f.rescan_seconds > 0 ? now() + f.rescan_seconds : HUGE_VAL;
      } else {
        fprintf(stderr, "kvs-service: %s\n", error.c_str());
        next_rescan = now() + kRetrySeconds;
      }
      continue;
    }
    double t = now();
    double wait = std::min(next_rescan - t, kLongestWaitSeconds);
    double due = watcher.next_due(t);
    if (due >= 0) wait = std::min(wait, due);
    pollfd fds[2] = {{watcher.fd(), POLLIN, 0}, {f.wake, POLLIN, 0}};
    poll(fds, 2, (int)std::ceil(std::max(wait, 0.0) * 1000));
    if (f.stop) break;
    watcher.read_notices(now());
    FolderWatcher::Changes c = watcher.take_settled(now(), kPathsPerRound);
    if (c.rescan) {
      fputs("kvs-service: file notices were lost; looking at every file again\n", stderr);
      next_rescan = 0;
      continue;
    }
    if (c.paths.empty()) continue;
    IndexStats st;
    if (!index_paths(f.store, f.dirs, c.paths, opt, &st, &error)) {
      fprintf(stderr, "kvs-service: %s\n", error.c_str());
      next_rescan = std::min(next_rescan, now() + kRetrySeconds);
    } else if (changed(st)) {
      print_index_summary(stderr, st);
    }
  }
}

}  // namespace

int run_command(int argc, char** argv) {
  std::vector<std::string> given(argv, argv + argc), args;
  Settings settings;
  for (size_t i = 0; i < given.size(); ++i) {
    if (given[i] != "--config") continue;
    std::string error;
    if (i + 1 == given.size()) {
      fprintf(stderr, "kvs-service: --config needs a value\n%s", kUsage);
      return 2;
    }
    if (!read_settings(given[i + 1], &settings, &error)) {
      fprintf(stderr, "kvs-service: %s\n", error.c_str());
      return 2;
    }
    given.erase(given.begin() + i, given.begin() + i + 2);
    --i;
  }
  // The command line's options win over the file's.
  for (size_t i = 0; i + 1 < settings.options.size(); i += 2)
    if (std::find(given.begin(), given.end(), settings.options[i]) == given.end())
      args.insert(args.end(), {settings.options[i], settings.options[i + 1]});
  args.insert(args.end(), given.begin(), given.end());

  std::string db;
  long rescan = kDefaultRescanSeconds;
  std::vector<std::string> dirs, serve_args{"serve"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    // Every serve option takes a value.
    if (a.size() < 2 || a[0] != '-') {
      dirs.push_back(a);
      continue;
    }
    if (i + 1 == args.size() || (a == "--rescan" && !parse_number(args[i + 1].c_str(), &rescan))) {
      fprintf(stderr, "kvs-service: bad option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (a == "--db") db = args[i + 1];
    if (a != "--rescan") serve_args.insert(serve_args.end(), {a, args[i + 1]});
    ++i;
  }
  if (dirs.empty()) dirs = settings.folders;
  if (db.empty() || dirs.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  for (const std::string& d : dirs) {
    struct stat st;
    if (stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "kvs-service: not a folder: %s\n", d.c_str());
      return 1;
    }
  }
  // Opened for writing first: a new index is made before the server opens it to read.
  std::string error;
  std::unique_ptr<WritableStore> store = open_store(db, true, &error);
  if (!store) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }

  Follow f{*store, dirs, (double)rescan};
  f.wake = eventfd(0, EFD_CLOEXEC);
  if (f.wake < 0) {
    perror("kvs-service: eventfd");
    return 1;
  }
  // The follower takes no signals: they are the server's (stop, reopen the logs). Its thread
  // starts with them blocked; this one gets its own mask back before serving.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread follower(follow, std::ref(f));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::vector<char*> serve_argv;
  for (std::string& s : serve_args) serve_argv.push_back(&s[0]);
  serve_argv.push_back(nullptr);
  int rc = serve_command((int)serve_args.size(), serve_argv.data());

  f.stop = true;
  uint64_t one = 1;
  if (write(f.wake, &one, sizeof one) < 0) perror("kvs-service: eventfd");
  follower.join();
  close(f.wake);
  return rc;
}
