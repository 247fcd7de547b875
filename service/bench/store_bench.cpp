// The two stores side by side on one generated library (1 000 000 videos unless
// KVS_BENCH_LIBRARY says otherwise), with their peers, one run on a shared machine (compare
// ratios):
//  - index build rate: a first load (SQLite: one transaction of put_video; PostgreSQL: COPY
//    and one full-text index build), and the incremental path a folder index takes (put_video,
//    a commit every 32 videos) into the large library; the size of the kept best lists;
//  - CPU per search in process by kind of query: each store ranking every match (the reference,
//    as before the kept lists) and answering from the kept lists (one word) or the postings
//    (several words) (PostgreSQL: the database's CPU included), SQLite's FTS5 with its own bm25(), Xapian 1.4 top 50 pruned and exact;
//  - search latency over HTTP, p50 and p99: `serve` on SQLite (1 and 16 clients), on PostgreSQL
//    (16 and 64 clients, one instance; 64 over two), kept lists and ranked (KVS_SEARCH_RANKED=1);
//    with the CPU each part used per search: services, database, load generator.
// PostgreSQL is a private server (started around this program by pg-server.sh when
// KVS_PG_URL is not set). Every HTTP measurement stops after KVS_BENCH_SECONDS (8) seconds;
// each in-process cell after KVS_BENCH_CELL_MS (1000) milliseconds.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <dirent.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "bench_processes.h"
#include "pg_store.h"
#include "service_load.h"
#include "search_peers.h"
#include "sqlite_store.h"
#include "terms.h"

namespace {

// One HTTP measurement, plus the CPU seconds that the services, the database server and this
// process each used during it.
struct Cell {
  Latency l;
  double service_cpu = 0, database_cpu = 0, client_cpu = 0;
};

// First runs a one-second warm-up, with per_client so large that only the time bound ends it. It
// then snapshots the services' CPU, the database's CPU by pid, and this process's CPU. After the
// timed run it stores the differences.
Cell measure_cell(const std::vector<Serve*>& services, pid_t postmaster, int clients,
                  const std::vector<std::string>& queries, double seconds) {
  std::vector<int> ports;
  for (Serve* s : services) ports.push_back(s->port());
  measure(ports, clients, 1000000, queries, 1.0);  // connections made, caches warm
  Cell c;
  double svc0 = 0, svc1 = 0;
  for (Serve* s : services) svc0 += cpu_of(s->pid());
  // postmaster is 0 for SQLite rows, so empty maps go to delta.
  auto db0 = postmaster ? database_cpu(postmaster) : std::map<pid_t, double>();
  double self0 = self_cpu();
  c.l = measure(ports, clients, 1000000, queries, seconds);
  // The client CPU is this whole process's CPU, which during the run is essentially the
  // load-generating threads.
  c.client_cpu = self_cpu() - self0;
  auto db1 = postmaster ? database_cpu(postmaster) : std::map<pid_t, double>();
  for (Serve* s : services) svc1 += cpu_of(s->pid());
  c.service_cpu = svc1 - svc0;
  c.database_cpu = delta(db0, db1);
  return c;
}

// CPU time of every thread in this process, in seconds.
double process_cpu() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// CPU seconds per call of `run` (this process's, and the database server's when given),
// calling it for `budget` seconds.
template <class F>
double cpu_per_call(F run, pid_t postmaster, double budget) {
  // Three untimed calls warm caches first. The loop then runs for budget seconds of wall time, and
  // the CPU used is divided by the number of calls: 0.9 s of CPU over 1800 calls is 0.5 ms each.
  for (int i = 0; i < 3; ++i) run();
  auto db0 = postmaster ? database_cpu(postmaster) : std::map<pid_t, double>();
  double c0 = process_cpu();
  auto t0 = Clock::now();
  size_t calls = 0;
  while (seconds_since(t0) < budget) run(), ++calls;
  double cpu = process_cpu() - c0;
  // For PostgreSQL, the server's CPU over the same window is added. This charges the query's
  // database work to each call.
  if (postmaster) cpu += delta(db0, database_cpu(postmaster));
  return cpu / (double)calls;
}

struct Kind {
  const char* what;
  std::vector<std::string> words, formats;
};

// Takes the digits after the first '-' of a hit's name, so library/clip-17.bin gives 17. Because
// Xapian numbers documents from 1 in the order they were added, these ids can be compared with
// Xapian's.
std::vector<int64_t> ids_of(const SearchResult& r) {
  std::vector<int64_t> out;
  for (const Clip& c : r.hits) out.push_back(atoll(c.name.c_str() + c.name.find('-') + 1));  // library/clip-N.bin
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Without KVS_PG_URL, the run is handed to run_under_pg_server and its result becomes the exit
  // status. Everything below assumes the URL is set.
  if (!getenv("KVS_PG_URL")) {
    // A private PostgreSQL server for the length of the run.
    return run_under_pg_server({}, argc, argv);
  }
  // Ignoring SIGPIPE means a write to a closed connection fails with an error instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  const size_t n = env_size("KVS_BENCH_LIBRARY", 1000000);
  const double seconds = (double)env_size("KVS_BENCH_SECONDS", 8);
  // Milliseconds become seconds: the default of 1000 gives one second per in-process cell.
  const double cell = (double)env_size("KVS_BENCH_CELL_MS", 1000) / 1e3;
  const std::string url = getenv("KVS_PG_URL");
  const std::string tmp = getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  pid_t postmaster = 0;
  // atoi reads the leading pid from postmaster.pid and stops at the first newline. Without
  // KVS_PG_DIR, postmaster stays 0 and database CPU is left out of every figure.
  if (getenv("KVS_PG_DIR")) postmaster = atoi(read_all(std::string(getenv("KVS_PG_DIR")) + "/data/postmaster.pid").c_str());
  printf("== the two stores and their peers, %zu generated videos (one run on a shared 2-core machine: compare the ratios)\n", n);
  fflush(stdout);

  // ---- first load ----
  std::string db = tmp + "/kvs_store_bench_" + std::to_string(getpid()) + ".db";
  // Removes files left by an earlier process with the same pid before the store is created.
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  std::string error;
  double lite_load = 0, pg_load = 0;
  {
    auto t0 = Clock::now();
    SqliteStore w;
    LibraryGen gen;
    // The comma operator prints the error and then returns 1 from main.
    if (!w.open(db, true, &error) || !w.begin() || !w.add_root("/nonexistent")) return fprintf(stderr, "%s\n", error.c_str()), 1;
    // All n videos go in through put_video in one transaction, with a single commit at the end.
    for (size_t i = 0; i < n; ++i)
      if (!w.put_video(as_indexed(gen.next()))) return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    if (!w.commit()) return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    lite_load = seconds_since(t0);
  }
  printf("first load, SQLite (put_video, one transaction, kept lists and postings with it): %.1f s = %.0f videos/s\n", lite_load, n / lite_load);
  fflush(stdout);
  {
    auto t0 = Clock::now();
    PgStore w;
    LibraryGen gen;
    size_t i = 0;
    if (!w.open(url, true, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
    // bulk_add pulls videos through the callback. The callback fills *v and returns true while i <
    // n, and returns false to end the load after n videos.
    if (!w.bulk_add([&](IndexedVideo* v) { return i++ < n && (*v = as_indexed(gen.next()), true); }))
      return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    pg_load = seconds_since(t0);
  }
  printf("first load, PostgreSQL (COPY, one transaction, full-text index and kept lists built at the end): %.1f s ="
         " %.0f videos/s (%.2fx SQLite's rate)\n", pg_load, n / pg_load, lite_load / pg_load);
  fflush(stdout);
#ifdef KVS_HAVE_XAPIAN
  std::string xapian_dir = tmp + "/kvs_store_bench_xapian_" + std::to_string(getpid());
  std::unique_ptr<XapianPeer> xapian;
  {
    auto t0 = Clock::now();
    xapian = std::make_unique<XapianPeer>(xapian_dir);
    LibraryGen gen;
    for (size_t i = 0; i < n; ++i) {
      Clip c = gen.next();
      // Title terms are added with within-document frequency 4 and keyword terms with 1, and the
      // format becomes a boolean filter term.
      xapian->add(index_terms(c.title), index_terms(c.keywords), c.format);
    }
    xapian->done();
    double s = seconds_since(t0);
    printf("first load, Xapian 1.4 (one commit): %.1f s = %.0f videos/s\n", s, n / s);
  }
#endif

  // ---- sizes ----
  {
    // Reads page sizes from SQLite's dbstat table, grouped three ways: 1 is the kept-list tables
    // and their automatic indexes, 2 is postings, 0 is everything else. If open or prepare fails,
    // the loop is skipped and all three print as 0.
    sqlite3* raw = nullptr;
    sqlite3_stmt* s = nullptr;
    double kept = 0, postings = 0, all = 0;
    if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(raw, "SELECT CASE WHEN name IN ('prefix_counts', 'best_lists') OR name LIKE 'sqlite_autoindex_prefix_counts%'"
                                " OR name LIKE 'sqlite_autoindex_best_lists%' THEN 1 WHEN name = 'postings' THEN 2 ELSE 0 END,"
                                " sum(pgsize) FROM dbstat GROUP BY 1", -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) {
        int part = sqlite3_column_int(s, 0);
        (part == 1 ? kept : part == 2 ? postings : all) += sqlite3_column_double(s, 1);
      }
    sqlite3_finalize(s);
    sqlite3_close(raw);
    printf("sizes: SQLite index %.1f MB without the kept rows, kept lists %.1f MB, postings %.1f MB (together %.1f %%)",
           all / 1e6, kept / 1e6, postings / 1e6, all ? 100 * (kept + postings) / all : 0);
    PGconn* c = PQconnectdb(url.c_str());
    // pg_total_relation_size includes each table's indexes and TOAST data. The kvs_ tables are
    // split into the same three groups as SQLite's.
    PGresult* r = PQexec(c, "SELECT sum(pg_total_relation_size(c.oid)) FILTER (WHERE relname IN ('kvs_prefix_counts', 'kvs_best_lists')),"
                            " sum(pg_total_relation_size(c.oid)) FILTER (WHERE relname = 'kvs_postings'),"
                            " sum(pg_total_relation_size(c.oid)) FILTER (WHERE relname NOT IN ('kvs_prefix_counts',"
                            " 'kvs_best_lists', 'kvs_postings'))"
                            " FROM pg_class c WHERE relkind = 'r' AND relname LIKE 'kvs_%'");
    // If the query fails, the PostgreSQL part of the line is skipped, but the line is still ended
    // below.
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
      double k = atof(PQgetvalue(r, 0, 0)), p = atof(PQgetvalue(r, 0, 1)), a = atof(PQgetvalue(r, 0, 2));
      printf("; PostgreSQL %.1f MB without, kept lists %.1f MB, postings %.1f MB (together %.1f %%)", a / 1e6, k / 1e6,
             p / 1e6, a ? 100 * (k + p) / a : 0);
    }
    PQclear(r);
    PQfinish(c);
    printf("\n");
    fflush(stdout);
  }

  // ---- CPU per search, in process ----
  {
    SqliteStore lite;
    PgStore pg;
    Fts5Bm25 fts;
    if (!lite.open(db, false, &error) || !pg.open(url, false, &error) || !fts.open(db))
      return fprintf(stderr, "%s\n", error.c_str()), 1;
    // Fixed queries, chosen to exercise different paths through the stores: prefixes, a single
    // letter, non-ASCII bytes, symbols, and format filters with one or two formats.
    const Kind kinds[] = {
        {"one common word", {"river"}, {}},
        {"a prefix of two common words", {"sun"}, {}},
        {"one letter", {"c"}, {}},
        {"one word, accents", {"M\xfcnchen"}, {}},
        {"one word, symbols", {"c++"}, {}},
        {"one word and one format", {"river"}, {"avi"}},
        {"one word and two formats", {"river"}, {"avi", "mpeg"}},
        {"two common words", {"river", "dog"}, {}},
        {"two words and one format", {"river", "dog"}, {"avi"}},
        {"three words", {"old", "river", "dog"}, {}},
    };
    printf("CPU per search in process, ms (results=50; PostgreSQL: this process and the database server):\n");
    printf("  %-30s %8s | %8s %8s | %8s %8s | %8s | %8s %8s %7s | %s\n", "query", "matches", "SQLite", "SQLite", "Postgre",
           "Postgre", "FTS5", "Xapian", "Xapian", "Xapian", "kept = ranked");
    printf("  %-30s %8s | %8s %8s | %8s %8s | %8s | %8s %8s %7s |\n", "", "", "ranked", "kept", "ranked", "kept", "bm25()",
           "top 50", "exact", "same50");
    for (const Kind& k : kinds) {
      // Asks for 50 results, matching the peers' fixed top 50.
      SearchQuery q = make_search_query(k.words, k.formats, 50);
      SearchResult ref, kept, pref, pkept;
      lite.search_reference(q, &ref, &error);
      lite.search(q, &kept, &error);
      pg.search_reference(q, &pref, &error);
      pg.search(q, &pkept, &error);
      // SQLite's ranked reference is the baseline. The kept-list search and both PostgreSQL
      // searches must return the same ids in the same order and the same total, or the row prints
      // NO.
      bool alike = ids_of(ref) == ids_of(kept) && ref.total == kept.total && ids_of(pref) == ids_of(ref) &&
                   ids_of(pkept) == ids_of(ref) && pref.total == ref.total && pkept.total == ref.total;
      SearchResult r;
      // Each variant gets its own cell budget. Only the PostgreSQL calls pass postmaster, so only
      // they include database CPU.
      double lr = cpu_per_call([&] { lite.search_reference(q, &r, &error); }, 0, cell);
      double lk = cpu_per_call([&] { lite.search(q, &r, &error); }, 0, cell);
      double pr = cpu_per_call([&] { pg.search_reference(q, &r, &error); }, postmaster, cell);
      double pk = cpu_per_call([&] { pg.search(q, &r, &error); }, postmaster, cell);
      double fb = cpu_per_call([&] { fts.search(q); }, 0, cell);
      double xt = 0, xe = 0;
      size_t same = 0;
#ifdef KVS_HAVE_XAPIAN
      xt = cpu_per_call([&] { xapian->search(q, false); }, 0, cell);
      xe = cpu_per_call([&] { xapian->search(q, true); }, 0, cell);
      PeerAnswer xa = xapian->search(q, true);
      std::vector<int64_t> ours = ids_of(ref);
      // Counts how many of Xapian's exact top-50 ids appear anywhere in the reference hits,
      // ignoring order. It prints as same/hits.
      for (int64_t id : xa.ids) same += std::find(ours.begin(), ours.end(), id) != ours.end();
#endif
      printf("  %-30s %8zu | %8.3f %8.3f | %8.3f %8.3f | %8.3f | %8.3f %8.3f %4zu/%zu | %s\n", k.what, ref.total, lr * 1e3,
             lk * 1e3, pr * 1e3, pk * 1e3, fb * 1e3, xt * 1e3, xe * 1e3, same, ref.hits.size(), alike ? "yes" : "NO");
      fflush(stdout);
    }
  }
#ifdef KVS_HAVE_XAPIAN
  // Closes the writable Xapian database before its directory is deleted.
  xapian.reset();
  system(("rm -rf '" + xapian_dir + "'").c_str());
#endif

  // ---- searches over HTTP ----
  std::vector<std::string> queries = make_queries(4000);
  struct Row {
    std::string what;
    int clients;
    Cell c;
  };
  std::vector<Row> rows;
  {
    Serve lite(db);
    // Each service lives in its own block, so it is stopped before the next one starts. Serve's
    // second argument, true, gives the rows labelled ranked.
    for (int clients : {1, 16}) rows.push_back({"SQLite, kept lists", clients, measure_cell({&lite}, 0, clients, queries, seconds)});
  }
  {
    Serve lite(db, true);
    rows.push_back({"SQLite, ranked", 16, measure_cell({&lite}, 0, 16, queries, seconds)});
  }
  {
    Serve one(url);
    for (int clients : {16, 64})
      rows.push_back({"PostgreSQL 1, kept lists", clients, measure_cell({&one}, postmaster, clients, queries, seconds)});
  }
  {
    Serve one(url, true);
    rows.push_back({"PostgreSQL 1, ranked", 64, measure_cell({&one}, postmaster, 64, queries, seconds)});
  }
  {
    // Two instances share one database. measure alternates ports, so each instance takes 32 of the
    // 64 connections.
    Serve a(url), b(url);
    rows.push_back({"PostgreSQL 2, kept lists", 64, measure_cell({&a, &b}, postmaster, 64, queries, seconds)});
  }
  printf("search latency over HTTP, %zu videos, results=50, the same mix of queries for every row (%.0f s each)\n", n, seconds);
  printf("  %-26s %7s %9s %9s %8s %7s | CPU ms per search: %7s %8s %7s | cores busy\n", "store", "clients", "p50 ms",
         "p99 ms", "req/s", "failed", "service", "database", "clients");
  for (const Row& r : rows) {
    // Turns CPU seconds into milliseconds per search: 4 s of service CPU over 8000 requests gives
    // 0.5 ms.
    double per = r.c.l.requests ? 1e3 / r.c.l.requests : 0;
    printf("  %-26s %7d %9.2f %9.2f %8.1f %7zu |                    %7.3f %8.3f %7.3f | %.2f\n", r.what.c_str(), r.clients,
           r.c.l.p50 * 1e3, r.c.l.p99 * 1e3, r.c.l.requests / r.c.l.seconds, r.c.l.failed, r.c.service_cpu * per,
           r.c.database_cpu * per, r.c.client_cpu * per,
           (r.c.service_cpu + r.c.database_cpu + r.c.client_cpu) / r.c.l.seconds);
  }
  fflush(stdout);

  // ---- the incremental path into the large library ----
  const size_t kMore = env_size("KVS_BENCH_INCREMENTAL", 5000);
  for (int store = 0; store < 2; ++store) {
    std::unique_ptr<WritableStore> w;
    // Store 0 is SQLite and store 1 is PostgreSQL. Both reopen the already loaded library for
    // writing.
    if (store == 0) {
      auto s = std::make_unique<SqliteStore>();
      if (s->open(db, true, &error)) w = std::move(s);
    } else {
      auto s = std::make_unique<PgStore>();
      if (s->open(url, true, &error)) w = std::move(s);
    }
    if (!w) return fprintf(stderr, "%s\n", error.c_str()), 1;
    // A new generator repeats the first load's sequence, so names and paths get a "more/" prefix
    // to differ from the videos already stored.
    LibraryGen gen;
    auto t0 = Clock::now();
    bool ok = true;
    for (size_t i = 0; ok && i < kMore; ++i) {
      // A transaction begins at every 32nd video and commits at the 32nd or at the last. The
      // default of 5000 gives 156 full batches and one batch of 8.
      if (i % 32 == 0) ok = w->begin();
      Clip c = gen.next();
      c.name = "more/" + c.name;
      c.path = "/nonexistent/" + c.name;
      ok = ok && w->put_video(as_indexed(c));
      if (ok && (i % 32 == 31 || i + 1 == kMore)) ok = w->commit();
    }
    if (!ok) return fprintf(stderr, "%s\n", w->last_error().c_str()), 1;
    double s = seconds_since(t0);
    printf("incremental, %s: %zu videos in batches of 32 into the %zu, kept lists and postings with them: %.1f s = %.0f videos/s\n",
           store ? "PostgreSQL" : "SQLite", kMore, n, s, kMore / s);
  }
  // Only the SQLite files are removed here.
  for (const char* end : {"", "-wal", "-shm"}) remove((db + end).c_str());
  return 0;
}
