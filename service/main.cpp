// kvs-service: the local video-search service for the demo and the tests.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "indexer.h"
#include "server.h"
#include "open_store.h"
#include "pg_store.h"

namespace {

const char kUsage[] =
    "usage: kvs-service index --db DB DIR...        index the videos in the folders (again: refresh)\n"
    "       kvs-service index --db DB --catalogue DIR   index a catalogue file's clips instead\n"
    "         --limit N         read at most N new or changed files this run\n"
    "       kvs-service serve --db DB [options]     answer searches from the index\n"
    "  DB: an SQLite file, or postgresql://[USER@]HOST[:PORT]/NAME (password: PGPASSWORD or ~/.pgpass)\n"
    "  --host ADDR         listen address (127.0.0.1; 0.0.0.0 for every network)\n"
    "  --allow CIDR[,...]  client networks that may connect, e.g. 192.168.10.0/24 (may repeat;\n"
    "                      default 127.0.0.0/8 and ::1); others get 403\n"
    "  --port N            port (8642); 0 takes any free port\n"
    "  --port-file FILE    write the port there once the service answers\n"
    "  --base-url URL      start of the addresses in replies (http://HOST:PORT)\n"
    "  --appid TEXT        the one appid accepted (the application's)\n"
    "  --log FILE          append every request line as received\n"
    "  --fault MODE        search replies: none http500 cut slow zero notxml large vanish\n"
    "  --media-fault MODE  clip and thumbnail bodies: the same modes\n"
    "  --cut-at N          bytes sent before a cut (half the body)\n"
    "  --zero-at N         offset of the zero byte (right after the first </Result>)\n"
    "  --large-bytes N     least size of a large reply (100000)\n"
    "  --slow-ms N         pause between the pieces of a slow body (200)\n"
    "  --slow-piece N      bytes per piece of a slow body (256)\n"
    "  --control           allow /control/fault?search=MODE&media=MODE&cut_at=N\n";

bool number(const char* s, long* out) {
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (!*s || *end || v < 0) return false;
  *out = v;
  return true;
}

int index_main(int argc, char** argv) {
  std::string db, catalogue_dir;
  std::vector<std::string> dirs;
  IndexOptions opt;
  opt.terminal = isatty(2);
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    if ((a == "--db" || a == "--catalogue" || a == "--limit") && !v) {
      fprintf(stderr, "kvs-service: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (a == "--db") db = argv[++i];
    else if (a == "--catalogue") catalogue_dir = argv[++i];
    else if (a == "--limit" && number(v, &n)) opt.limit = (size_t)n, ++i;
    else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "kvs-service: bad option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else dirs.push_back(a);
  }
  if (db.empty() || (catalogue_dir.empty() == dirs.empty())) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  std::unique_ptr<WritableStore> opened = open_store(db, true, &error);
  if (!opened) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  WritableStore& store = *opened;
  if (!catalogue_dir.empty()) {
    Catalogue cat;
    if (!load_catalogue(catalogue_dir, cat, error) || !import_catalogue(store, cat, &error)) {
      fprintf(stderr, "kvs-service: %s\n", error.c_str());
      return 1;
    }
    fprintf(stderr, "kvs-service: %zu clips of %s indexed in %s\n", cat.clips.size(), catalogue_dir.c_str(),
            redact_db_address(db).c_str());
    return 0;
  }
  IndexStats st;
  if (!index_folders(store, dirs, opt, &st, &error)) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  fprintf(stderr,
          "kvs-service: %zu added, %zu changed, %zu unchanged, %zu removed, %zu skipped; %zu files read in %.2f s"
          " (%.1f files/s; probing %.0f%%, thumbnails %.0f%%)\n",
          st.added, st.updated, st.unchanged, st.removed, st.skipped, st.read, st.seconds,
          st.seconds > 0 ? st.read / st.seconds : 0.0, st.seconds > 0 ? 100 * st.probe_seconds / st.seconds : 0.0,
          st.seconds > 0 ? 100 * st.thumb_seconds / st.seconds : 0.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "index") == 0) return index_main(argc - 2, argv + 2);
  if (argc < 2 || strcmp(argv[1], "serve") != 0) {
    fputs(kUsage, stderr);
    return 2;
  }
  --argc, ++argv;
  std::string db_path, host = "127.0.0.1", port_file, log_path;
  long port = 8642;
  ServiceConfig cfg;
  std::vector<Network> allow;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    Fault f;
    bool ok = true;
    if (a == "--control") {
      cfg.control = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (!v) ok = false;
    else if (a == "--db") db_path = v;
    else if (a == "--host") host = v;
    else if (a == "--allow") ok = parse_networks(v, &allow);
    else if (a == "--port") ok = number(v, &port) && port < 65536;
    else if (a == "--port-file") port_file = v;
    else if (a == "--base-url") cfg.base_url = v;
    else if (a == "--appid") cfg.appid = v;
    else if (a == "--log") log_path = v;
    else if (a == "--fault") ok = parse_fault(v, &f) && (cfg.fault = f, true);
    else if (a == "--media-fault") ok = parse_fault(v, &f) && (cfg.media_fault = f, true);
    else if (a == "--cut-at") ok = number(v, &n) && (cfg.cut_at = (size_t)n, true);
    else if (a == "--zero-at") ok = number(v, &n) && (cfg.zero_at = n, true);
    else if (a == "--large-bytes") ok = number(v, &n) && (cfg.large_bytes = (size_t)n, true);
    else if (a == "--slow-ms") ok = number(v, &n) && (cfg.slow_ms = (int)n, true);
    else if (a == "--slow-piece") ok = number(v, &n) && n > 0 && (cfg.slow_piece = (size_t)n, true);
    else ok = false;
    if (!ok) {
      fprintf(stderr, "kvs-service: bad option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    ++i;
  }
  if (db_path.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!allow.empty()) cfg.allow = allow;

  std::string error;
  std::unique_ptr<WritableStore> opened = open_store(db_path, false, &error);
  if (!opened) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  VideoStore& store = *opened;
  RequestLog log;
  if (!log.open(log_path)) {
    fprintf(stderr, "kvs-service: cannot open log %s\n", log_path.c_str());
    return 1;
  }

  // SIGINT and SIGTERM stop the server from a thread of its own: stop() is not signal-safe.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ServiceServer server(store, cfg, log);
  int bound = server.bind_service(host, (int)port);
  if (bound <= 0) {
    fprintf(stderr, "kvs-service: cannot listen on %s:%ld\n", host.c_str(), port);
    return 1;
  }
  if (cfg.base_url.empty()) cfg.base_url = "http://" + host + ":" + std::to_string(bound);

  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    // A stop before the accept loop runs would be lost: give the loop a moment to start.
    for (int i = 0; i < 200 && !server.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.stop();
  });
  stopper.detach();

  // The socket already listens: connections made from now on wait in its queue.
  if (!port_file.empty()) {
    std::string tmp = port_file + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f || fprintf(f, "%d\n", bound) < 0 || fclose(f) != 0 || rename(tmp.c_str(), port_file.c_str()) != 0) {
      fprintf(stderr, "kvs-service: cannot write %s\n", port_file.c_str());
      return 1;
    }
  }
  printf("kvs-service: %zu videos, listening on %s (fault %s, media fault %s)\n", store.count(),
         cfg.base_url.c_str(), fault_name(cfg.fault), fault_name(cfg.media_fault));
  fflush(stdout);
  server.listen_after_bind();
  return 0;
}
