// Services on PostgreSQL hot standbys beside one on the primary, on one generated library
// (1 000 000 videos unless KVS_BENCH_LIBRARY says otherwise); one run on a shared machine, so
// compare the ratios:
//  - searches per second, p50 and p99 over HTTP (KVS_BENCH_CLIENTS, 16, concurrent clients):
//    one service on the primary, then two services each on its own standby with the clients
//    spread over both;
//  - the CPU per search of every process: each service and each database server (postmaster
//    and backends);
//  - from those, the searches per second 1, 2, 4, 8 standby machines would serve, the
//    assumption printed with it;
//  - replication lag while an index run adds KVS_BENCH_INCREMENTAL (5 000) videos in batches
//    of 32, as `index` commits, and how long the standbys take to replay it after its end.
// The primary and two standbys are private servers (pg-server.sh run --standby --standby,
// started around this program when KVS_PG_URL is not set). Every measurement stops after
// KVS_BENCH_SECONDS (8) seconds.
#include <libpq-fe.h>

#include <cstring>
#include <memory>

#include "bench_processes.h"
#include "pg_store.h"
#include "service_load.h"

namespace {

// One database server as the bench watches it.
struct Server {
  std::string name, url;
  pid_t postmaster = 0;
  PGconn* conn = nullptr;

  Server(std::string n, const std::string& address, const std::string& dir) : name(std::move(n)), url(address) {
    postmaster = atoi(read_all(dir + "/data/postmaster.pid").c_str());
    conn = PQconnectdb(url.c_str());
  }
  ~Server() { PQfinish(conn); }
  std::string value(const char* sql) const {
    PGresult* r = PQexec(conn, sql);
    std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  }
};

// Seconds until every standby has replayed what the primary had written when this was called.
double wait_replayed(const Server& primary, const std::vector<Server*>& standbys) {
  std::string lsn = primary.value("SELECT pg_current_wal_lsn()");
  std::string sql = "SELECT pg_last_wal_replay_lsn() >= '" + lsn + "'::pg_lsn";
  auto t0 = Clock::now();
  for (Server* s : standbys)
    while (s->value(sql.c_str()) != "t") usleep(2000);
  return seconds_since(t0);
}

struct Setup {
  std::string what;
  Latency l;
  std::vector<std::pair<std::string, double>> cpu;  // per process, CPU seconds
  double cpu_total = 0;
};

Setup measure_setup(const std::string& what, const std::vector<Serve*>& services, const std::vector<Server*>& dbs,
                    int clients, const std::vector<std::string>& queries, double seconds) {
  std::vector<int> ports;
  for (Serve* s : services) ports.push_back(s->port());
  measure(ports, clients, 1000000, queries, 1.0);  // connections made, caches warm
  std::vector<double> before;
  std::vector<std::map<pid_t, double>> db_before;
  for (Serve* s : services) before.push_back(cpu_of(s->pid()));
  for (Server* d : dbs) db_before.push_back(database_cpu(d->postmaster));
  Setup out;
  out.what = what;
  out.l = measure(ports, clients, 1000000, queries, seconds);
  for (size_t i = 0; i < services.size(); ++i)
    out.cpu.push_back({"service " + std::to_string(i + 1), cpu_of(services[i]->pid()) - before[i]});
  for (size_t i = 0; i < dbs.size(); ++i) out.cpu.push_back({dbs[i]->name, delta(db_before[i], database_cpu(dbs[i]->postmaster))});
  for (const auto& c : out.cpu) out.cpu_total += c.second;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("KVS_PG_STANDBY2_URL")) {
    // A private primary and two standbys for the length of the run.
    return run_under_pg_server({"--standby", "--standby"}, argc, argv);
  }
  signal(SIGPIPE, SIG_IGN);
  const size_t n = env_size("KVS_BENCH_LIBRARY", 1000000);
  const double seconds = (double)env_size("KVS_BENCH_SECONDS", 8);
  const int clients = (int)env_size("KVS_BENCH_CLIENTS", 16);
  const size_t cores = env_size("KVS_BENCH_CORES", (size_t)sysconf(_SC_NPROCESSORS_ONLN));
  Server primary("primary", getenv("KVS_PG_URL"), getenv("KVS_PG_DIR"));
  Server one("standby 1", getenv("KVS_PG_STANDBY_URL"), getenv("KVS_PG_STANDBY_DIR"));
  Server two("standby 2", getenv("KVS_PG_STANDBY2_URL"), getenv("KVS_PG_STANDBY2_DIR"));
  std::vector<Server*> standbys = {&one, &two};
  for (Server* s : {&primary, &one, &two})
    if (PQstatus(s->conn) != CONNECTION_OK) return fprintf(stderr, "%s: %s", s->name.c_str(), PQerrorMessage(s->conn)), 1;
  printf("== services on hot standbys, %zu generated videos (one run on a shared %ld-core machine: compare the ratios)\n",
         n, sysconf(_SC_NPROCESSORS_ONLN));
  fflush(stdout);

  std::string error;
  {
    auto t0 = Clock::now();
    PgStore w;
    LibraryGen gen;
    size_t i = 0;
    if (!w.open(primary.url, true, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
    if (!w.bulk_add([&](IndexedVideo* v) { return i++ < n && (*v = as_indexed(gen.next()), true); }))
      return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
    double load = seconds_since(t0);
    printf("first load into the primary (COPY, one transaction): %.1f s; both standbys had replayed it %.1f s later\n",
           load, wait_replayed(primary, standbys));
    fflush(stdout);
  }

  std::vector<std::string> queries = make_queries(4000);
  std::vector<Setup> setups;
  {
    Serve p(primary.url);
    setups.push_back(measure_setup("1 service on the primary", {&p}, {&primary}, clients, queries, seconds));
  }
  {
    Serve a(one.url), b(two.url);
    setups.push_back(measure_setup("2 services, each on its standby", {&a, &b}, {&one, &two}, clients, queries, seconds));
  }
  printf("searches over HTTP, %d clients, results=50, the same queries for both (%.0f s each)\n", clients, seconds);
  printf("  %-32s %8s %8s %8s %7s | CPU ms per search, by process\n", "setup", "req/s", "p50 ms", "p99 ms", "failed");
  for (const Setup& s : setups) {
    double per = s.l.requests ? 1e3 / s.l.requests : 0;
    printf("  %-32s %8.1f %8.1f %8.1f %7zu |", s.what.c_str(), s.l.requests / s.l.seconds, s.l.p50 * 1e3,
           s.l.p99 * 1e3, s.l.failed);
    for (const auto& c : s.cpu) printf(" %s %.2f,", c.first.c_str(), c.second * per);
    printf(" all %.2f\n", s.cpu_total * per);
  }
  // One standby machine runs one service and one standby; what a search costs there is the
  // CPU of both per search answered.
  const Setup& spread = setups[1];
  double per_search = spread.l.requests ? spread.cpu_total / spread.l.requests : 0;
  printf("standby machines of %zu cores each, searches per second they would serve (%.2f CPU ms per search, service\n"
         "and standby together, from the 2-standby row). Assumed: the searches are spread evenly (a load balancer or\n"
         "DNS), each machine's cores are its only bottleneck and stay busy, the standbys share nothing when reading\n"
         "(the primary only streams them the WAL), the library and the queries are as here:\n",
         cores, per_search * 1e3);
  printf("  %9s %14s\n", "standbys", "searches/s");
  for (int machines : {1, 2, 4, 8})
    printf("  %9d %14.0f\n", machines, per_search > 0 ? machines * (double)cores / per_search : 0.0);
  fflush(stdout);

  // ---- replication lag under an index run ----
  const size_t more = env_size("KVS_BENCH_INCREMENTAL", 5000);
  std::atomic<bool> running{true};
  double worst_lag = 0, worst_bytes = 0;
  std::thread sampler([&] {
    Server watch("primary", primary.url, getenv("KVS_PG_DIR"));
    while (running) {
      PGresult* r = PQexec(watch.conn,
                           "SELECT coalesce(max(extract(epoch FROM replay_lag)), 0)::float8,"
                           " coalesce(max(pg_wal_lsn_diff(pg_current_wal_lsn(), replay_lsn)), 0)::float8"
                           " FROM pg_stat_replication");
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
        worst_lag = std::max(worst_lag, atof(PQgetvalue(r, 0, 0)));
        worst_bytes = std::max(worst_bytes, atof(PQgetvalue(r, 0, 1)));
      }
      PQclear(r);
      usleep(50000);
    }
  });
  PgStore w;
  if (!w.open(primary.url, true, &error)) return fprintf(stderr, "%s\n", error.c_str()), 1;
  LibraryGen gen;
  auto t0 = Clock::now();
  bool ok = true;
  for (size_t i = 0; ok && i < more; ++i) {
    if (i % 32 == 0) ok = w.begin();
    Clip c = gen.next();
    c.name = "more/" + c.name;
    c.path = "/nonexistent/" + c.name;
    ok = ok && w.put_video(as_indexed(c));
    if (ok && (i % 32 == 31 || i + 1 == more)) ok = w.commit();
  }
  double run = seconds_since(t0);
  double catch_up = wait_replayed(primary, standbys);
  running = false;
  sampler.join();
  if (!ok) return fprintf(stderr, "%s\n", w.last_error().c_str()), 1;
  printf("index run adding %zu videos into the %zu (batches of 32): %.1f s on the primary; replication lag during\n"
         "it at most %.3f s (replay_lag) and %.0f kB of WAL; after its last commit both standbys had replayed\n"
         "everything in %.3f s\n",
         more, n, run, worst_lag, worst_bytes / 1e3, catch_up);
  return 0;
}
