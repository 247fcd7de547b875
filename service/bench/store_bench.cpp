// The two stores side by side on one generated library (1 000 000 videos unless
// KVS_BENCH_LIBRARY says otherwise), one run on a shared machine (compare ratios):
//  - index build rate: a first load (SQLite: one transaction of put_video; PostgreSQL: COPY
//    and one full-text index build), and the incremental path a folder index takes (put_video,
//    a commit every 32 videos) into the large library;
//  - search latency over HTTP, p50 and p99 at 1, 16 and 64 concurrent clients: `serve` on
//    SQLite, on PostgreSQL, and two `serve` instances on one PostgreSQL with the clients spread
//    over both; with the CPU each part used per search: services, database, load generator.
// PostgreSQL is a private server (started around this program by pg-server.sh when
// KVS_PG_URL is not set). Every measurement stops after KVS_BENCH_SECONDS (8) seconds.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "bench_processes.h"
#include "pg_store.h"
#include "service_load.h"
#include "sqlite_store.h"

namespace {

struct Cell {
  Latency l;
  double service_cpu = 0, database_cpu = 0, client_cpu = 0;
};

Cell measure_cell(const std::vector<Serve*>& services, pid_t postmaster, int clients,
                  const std::vector<std::string>& queries, double seconds) {
  std::vector<int> ports;
  for (Serve* s : services) ports.push_back(s->port());
  measure(ports, clients, 1000000, queries, 1.0);  // connections made, caches warm
  Cell c;
  double svc0 = 0, svc1 = 0;
  for (Serve* s : services) svc0 += cpu_of(s->pid());
  auto db0 = postmaster ? database_cpu(postmaster) : std::map<pid_t, double>();
  double self0 = self_cpu();
  c.l = measure(ports, clients, 1000000, queries, seconds);
  c.client_cpu = self_cpu() - self0;
  auto db1 = postmaster ? database_cpu(postmaster) : std::map<pid_t, double>();
  for (Serve* s : services) svc1 += cpu_of(s->pid());
  c.service_cpu = svc1 - svc0;
  c.database_cpu = delta(db0, db1);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("KVS_PG_URL")) {
    // A private PostgreSQL server for the length of the run.
    return run_under_pg_server({}, argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);
  const size_t n = env_size("KVS_BENCH_LIBRARY", 1000000);
  const double seconds = (double)env_size("KVS_BENCH_SECONDS", 8);
  const std::string url = getenv("KVS_PG_URL");
  pid_t postmaster = 0;
  if (getenv("KVS_PG_DIR")) postmaster = atoi(read_all(std::string(getenv("KVS_PG_DIR")) + "/data/postmaster.pid").c_str());
  printf("== the two stores, %zu generated videos (one run on a shared 2-core machine: compare the ratios)\n", n);
  fflush(stdout);

  // ---- first load ----
  std::string db = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/kvs_store_bench_" + std::to_string(getpid()) + ".db";
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  std::string error;
  double lite_load = 0, pg_load = 0;
  {
    auto t0 = Clock::now();
    SqliteStore w;
    LibraryGen gen;
    if (!w.open(db, true, &error) || !w.begin() || !w.add_root("/nonexistent")) return fprintf(stderr, "%s\n", error.c_str()), 1;
    for (size_t i = 0; i < n; ++i)
      if (!w.put_video(as_indexed(gen.next()))) return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    if (!w.commit()) return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    lite_load = seconds_since(t0);
  }
  printf("first load, SQLite (put_video, one transaction): %.1f s = %.0f videos/s\n", lite_load, n / lite_load);
  fflush(stdout);
  {
    auto t0 = Clock::now();
    PgStore w;
    LibraryGen gen;
    size_t i = 0;
    if (!w.open(url, true, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
    if (!w.bulk_add([&](IndexedVideo* v) { return i++ < n && (*v = as_indexed(gen.next()), true); }))
      return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    pg_load = seconds_since(t0);
  }
  printf("first load, PostgreSQL (COPY, one transaction, full-text index built at the end): %.1f s = %.0f videos/s"
         " (%.2fx SQLite's rate)\n", pg_load, n / pg_load, lite_load / pg_load);
  struct stat st;
  if (stat(db.c_str(), &st) == 0) printf("  sizes: SQLite file %.0f MB", st.st_size / 1e6);
  {
    PgStore r;
    if (r.open(url, false, &error)) printf(", PostgreSQL %zu videos", r.count());
  }
  printf("\n");
  fflush(stdout);

  // ---- searches ----
  std::vector<std::string> queries = make_queries(4000);
  struct Row {
    const char* what;
    int clients;
    Cell c;
  };
  std::vector<Row> rows;
  {
    Serve lite(db);
    for (int clients : {1, 16, 64}) rows.push_back({"SQLite, 1 instance", clients, measure_cell({&lite}, 0, clients, queries, seconds)});
  }
  {
    Serve one(url);
    for (int clients : {1, 16, 64})
      rows.push_back({"PostgreSQL, 1 instance", clients, measure_cell({&one}, postmaster, clients, queries, seconds)});
  }
  {
    Serve a(url), b(url);
    for (int clients : {1, 16, 64})
      rows.push_back({"PostgreSQL, 2 instances", clients, measure_cell({&a, &b}, postmaster, clients, queries, seconds)});
  }
  printf("search latency over HTTP, %zu videos, results=50, the same queries for every row (%.0f s each)\n", n, seconds);
  printf("  %-24s %7s %9s %9s %8s %7s | CPU ms per search: %7s %8s %7s | cores busy\n", "store", "clients", "p50 ms",
         "p99 ms", "req/s", "failed", "service", "database", "clients");
  for (const Row& r : rows) {
    double per = r.c.l.requests ? 1e3 / r.c.l.requests : 0;
    printf("  %-24s %7d %9.1f %9.1f %8.1f %7zu |                    %7.2f %8.2f %7.2f | %.2f\n", r.what, r.clients,
           r.c.l.p50 * 1e3, r.c.l.p99 * 1e3, r.c.l.requests / r.c.l.seconds, r.c.l.failed, r.c.service_cpu * per,
           r.c.database_cpu * per, r.c.client_cpu * per,
           (r.c.service_cpu + r.c.database_cpu + r.c.client_cpu) / r.c.l.seconds);
  }
  fflush(stdout);

  // ---- the incremental path into the large library ----
  const size_t kMore = env_size("KVS_BENCH_INCREMENTAL", 5000);
  for (int store = 0; store < 2; ++store) {
    std::unique_ptr<WritableStore> w;
    if (store == 0) {
      auto s = std::make_unique<SqliteStore>();
      if (s->open(db, true, &error)) w = std::move(s);
    } else {
      auto s = std::make_unique<PgStore>();
      if (s->open(url, true, &error)) w = std::move(s);
    }
    if (!w) return fprintf(stderr, "%s\n", error.c_str()), 1;
    LibraryGen gen;
    auto t0 = Clock::now();
    bool ok = true;
    for (size_t i = 0; ok && i < kMore; ++i) {
      if (i % 32 == 0) ok = w->begin();
      Clip c = gen.next();
      c.name = "more/" + c.name;
      c.path = "/nonexistent/" + c.name;
      ok = ok && w->put_video(as_indexed(c));
      if (ok && (i % 32 == 31 || i + 1 == kMore)) ok = w->commit();
    }
    if (!ok) return fprintf(stderr, "%s\n", w->last_error().c_str()), 1;
    double s = seconds_since(t0);
    printf("incremental, %s: %zu videos in batches of 32 into the %zu: %.1f s = %.0f videos/s\n",
           store ? "PostgreSQL" : "SQLite", kMore, n, s, kMore / s);
  }
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  return 0;
}
