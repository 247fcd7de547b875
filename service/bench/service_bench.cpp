// The video-search service's figures, from one run (ratios count; this machine is shared):
//  - index build rate on the demo clips, and the share of it spent probing and thumbnailing;
//  - search latency over HTTP against a generated index of 100 000 videos with realistic titles,
//    p50 and p99 at 1 and 16 concurrent clients, beside the old linear scan over the same videos;
//  - 200 concurrent connections held by the service, with the count of failed requests.
// Everything runs on 127.0.0.1 and is bounded: a few minutes in all.
//   service_bench [DEMO_VIDEOS_DIR]     (default $KVS_BENCH_VIDEOS, else build/demo-videos)
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "indexer.h"
#include "linear_scan.h"
#include "request.h"
#include "server.h"
#include "service_load.h"
#include "sqlite_store.h"

namespace {

// Builds a per-run database path under $TMPDIR, or /tmp when it is unset. The process id in the
// name keeps concurrent runs apart: temp_db("demo") in process 4242 gives
// /tmp/kvs_bench_demo_4242.db.
std::string temp_db(const char* what) {
  return std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kvs_bench_" + what + "_" +
         std::to_string(getpid()) + ".db";
}

// Deletes the database and its -wal and -shm side files. Failures on files that do not exist are
// ignored, so it can run before a build as well as after one.
void remove_db(const std::string& db) {
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
}

// ---- Index build on real clips ----

void bench_index(const std::string& dir) {
  // Three builds, each into a fresh file. After sorting by wall time, runs[1] is the median, and
  // all of its shares come from that single run.
  const int kRuns = 3;
  std::vector<IndexStats> runs;
  for (int i = 0; i < kRuns; ++i) {
    std::string db = temp_db("demo");
    remove_db(db);
    SqliteStore store;
    std::string error;
    IndexStats st;
    IndexOptions opt;
    // Sends the indexer's log to /dev/null so its output does not mix with the printed figures.
    // The handle is closed on both the failure path and the success path.
    opt.log = fopen("/dev/null", "w");
    if (!store.open(db, true, &error) || !index_folders(store, {dir}, opt, &st, &error)) {
      fprintf(stderr, "service_bench: cannot index %s: %s\n", dir.c_str(), error.c_str());
      fclose(opt.log);
      return;
    }
    fclose(opt.log);
    remove_db(db);
    runs.push_back(st);
  }
  // Orders the runs by total seconds only. The probe and thumbnail percentages are therefore those
  // of the median run, not medians of their own.
  std::sort(runs.begin(), runs.end(), [](const IndexStats& a, const IndexStats& b) { return a.seconds < b.seconds; });
  const IndexStats& m = runs[kRuns / 2];
  printf("index build, %s: %zu files (%zu videos) in %.3f s = %.0f files/s (median of %d runs)\n",
         dir.c_str(), m.read, m.added, m.seconds, m.read / m.seconds, kRuns);
  printf("  probing %.0f%%, thumbnails %.0f%%, the rest (walk, SQLite, commits) %.0f%%\n",
         100 * m.probe_seconds / m.seconds, 100 * m.thumb_seconds / m.seconds,
         100 * (m.seconds - m.probe_seconds - m.thumb_seconds) / m.seconds);
}

// Writes generated clips straight into a new store under one root, with no media read. Everything
// goes in one transaction, then commit, then optimize. It returns false after printing the store's
// error.
bool build_index(const std::vector<Clip>& clips, const std::string& db) {
  remove_db(db);
  SqliteStore w;
  std::string error;
  // Every stored video names this root through v.root. It must be registered with add_root inside
  // the transaction before any put_video.
  if (!w.open(db, true, &error) || !w.begin() || !w.add_root("/nonexistent")) {
    fprintf(stderr, "service_bench: %s %s\n", error.c_str(), w.last_error().c_str());
    return false;
  }
  for (const Clip& c : clips) {
    IndexedVideo v;
    v.clip = c;
    v.root = "/nonexistent";
    if (!w.put_video(v)) {
      fprintf(stderr, "service_bench: %s\n", w.last_error().c_str());
      return false;
    }
  }
  // Because of the &&, optimize runs only when the commit succeeded.
  return w.commit() && w.optimize();
}

// The search alone, in this process, one query after another: p50 and p99 in seconds.
std::pair<double, double> measure_in_process(VideoStore& store, const std::vector<std::string>& queries, size_t n) {
  // Queries cycle by i % queries.size(). The p99 index is min(size-1, size*99/100): 3000 samples
  // give index 2970, and 100 samples give index 99, the slowest.
  std::vector<double> t;
  for (size_t i = 0; i < n; ++i) {
    SearchResult r;
    std::string error;
    auto t0 = Clock::now();
    run_search(store, parse_search_request("query=" + queries[i % queries.size()]), &r, &error);
    t.push_back(seconds_since(t0));
  }
  std::sort(t.begin(), t.end());
  return {t[t.size() / 2], t[std::min(t.size() - 1, t.size() * 99 / 100)]};
}

}  // namespace

int main(int argc, char** argv) {
  // Order of precedence: the command-line argument, then $KVS_BENCH_VIDEOS, then
  // build/demo-videos.
  std::string videos = argc > 1 ? argv[1] : getenv("KVS_BENCH_VIDEOS") ? getenv("KVS_BENCH_VIDEOS") : "build/demo-videos";
  printf("== kvs-service (one run on a shared machine: compare the ratios, not the absolute times)\n");
  // The build measurement is skipped rather than failed when the folder is unreadable, so the
  // search figures still run.
  if (access(videos.c_str(), R_OK) == 0)
    bench_index(videos);
  else
    printf("index build: no demo videos at %s (scripts/make-demo-videos.sh makes them)\n", videos.c_str());

  const size_t kVideos = 100000;
  auto t0 = Clock::now();
  // make_library uses a fixed seed, so every run stores the same 100 000 clips in the same order.
  std::vector<Clip> clips = make_library(kVideos);
  std::string db = temp_db("library");
  if (!build_index(clips, db)) return 1;
  printf("generated index: %zu videos stored in %.1f s (%.0f videos/s, no media read)\n", kVideos,
         seconds_since(t0), kVideos / seconds_since(t0));
  std::vector<std::string> queries = make_queries(4000);

  SqliteStore index;
  std::string error;
  if (!index.open(db, false, &error)) {
    fprintf(stderr, "service_bench: %s\n", error.c_str());
    return 1;
  }
  // The scan answers from the same clips vector that was written to the index, so both stores
  // answer over identical videos.
  LinearScanStore scan(clips);

  {
    // The first 200 searches are discarded as warm-up. Only the 3000 that follow are reported.
    measure_in_process(index, queries, 200);
    auto i = measure_in_process(index, queries, 3000);
    // Only 100 scan searches are timed, which keeps the run bounded. The scan's p99 is then index
    // 99, the slowest of them.
    auto o = measure_in_process(scan, queries, 100);
    printf("search alone (in process, one thread): index p50 %.2f ms, p99 %.2f ms; scan p50 %.1f ms, p99 %.1f ms;"
           " scan / index: %.0fx (p50), %.0fx (p99)\n",
           i.first * 1e3, i.second * 1e3, o.first * 1e3, o.second * 1e3, o.first / i.first, o.second / i.second);
  }

  struct Row {
    int clients;
    Latency idx, old;
  };
  std::vector<Row> rows;
  // For each client count the index service and the scan service are started in separate blocks.
  // Running's destructor stops each service before the next one starts, so they never compete for
  // the CPU.
  for (int clients : {1, 16}) {
    Row r;
    r.clients = clients;
    {
      Running svc(index);
      measure(svc.port(), clients, 50, queries);  // warm the page cache and the connections
      // 3000 searches per client at 1 client, and 400 each at 16 clients, which is 6400 requests.
      r.idx = measure(svc.port(), clients, clients == 1 ? 3000 : 400, queries);
    }
    {
      Running svc(scan);
      // 100 and 12 searches per client give 100 and 192 scan requests.
      r.old = measure(svc.port(), clients, clients == 1 ? 100 : 12, queries);
    }
    rows.push_back(r);
  }
  printf("search latency over HTTP, %zu videos, results=50 (index: SQLite FTS5, bm25; scan: the old linear scan)\n", kVideos);
  printf("  clients  index p50  index p99  scan p50   scan p99   p50 ratio  p99 ratio  index req/s  scan req/s\n");
  for (const Row& r : rows)
    printf("  %7d  %6.2f ms  %6.2f ms  %6.1f ms  %6.1f ms  %8.0fx  %8.0fx  %11.0f  %10.1f\n", r.clients,
           r.idx.p50 * 1e3, r.idx.p99 * 1e3, r.old.p50 * 1e3, r.old.p99 * 1e3, r.old.p50 / r.idx.p50,
           r.old.p99 / r.idx.p99, r.idx.requests / r.idx.seconds, r.old.requests / r.old.seconds);
  for (const Row& r : rows)
    if (r.idx.failed || r.old.failed) printf("  FAILED requests at %d clients: %zu (index), %zu (scan)\n", r.clients, r.idx.failed, r.old.failed);

  {
    Running svc(index);
    const int kConnections = 200;
    // 200 connections with 25 searches each make 5000 requests when none fail.
    Latency l = measure(svc.port(), kConnections, 25, queries);
    printf("load: %d concurrent connections x 25 searches = %zu requests in %.2f s (%.0f req/s), %zu failed;"
           " p50 %.1f ms, p99 %.1f ms\n",
           kConnections, l.requests, l.seconds, l.requests / l.seconds, l.failed, l.p50 * 1e3, l.p99 * 1e3);
  }
  remove_db(db);
  return 0;
}
