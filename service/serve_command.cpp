#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "open_store.h"
#include "server.h"

namespace {

// SIGTERM or SIGINT: requests under way get this long to finish before their connections are cut.
constexpr int kStopGraceMs = 8000;

// Every connection is a descriptor: allow as many as the system lets this process have.
void raise_descriptor_limit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

bool write_port_file(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  FILE* f = fopen(tmp.c_str(), "w");
  bool ok = f && fprintf(f, "%d\n", port) > 0;
  if (f && fclose(f) != 0) ok = false;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int serve_command(int argc, char** argv) {
  std::vector<std::string> dbs;
  std::string host = "127.0.0.1", port_file, log_path, access_path;
  long port = 8642;
  ServiceConfig cfg;
  std::vector<Network> allow;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (!v) ok = false;
    else if (a == "--db") dbs.push_back(v);
    else if (a == "--host") host = v;
    else if (a == "--allow") ok = parse_networks(v, &allow);
    else if (a == "--port") ok = parse_number(v, &port) && port < 65536;
    else if (a == "--port-file") port_file = v;
    else if (a == "--base-url") cfg.base_url = v;
    else if (a == "--appid") cfg.appid = v;
    else if (a == "--log") log_path = v;
    else if (a == "--access-log") access_path = v;
    else ok = false;
    if (!ok) {
      fprintf(stderr, "kvs-service: bad option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
    ++i;
  }
  if (dbs.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!allow.empty()) cfg.allow = allow;

  std::string error;
  std::unique_ptr<WritableStore> opened = open_store(dbs, false, &error);
  if (!opened) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  VideoStore& store = *opened;
  LogFile requests, access;
  for (auto [log, path] : {std::make_pair(&requests, log_path), std::make_pair(&access, access_path)}) {
    if (!log->open(path)) {
      fprintf(stderr, "kvs-service: cannot open log %s\n", path.c_str());
      return 1;
    }
  }

  // Signals are taken by sigwait below, in this thread, never in the middle of a request.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  raise_descriptor_limit();

  ServiceServer server(store, cfg, Logs{&requests, &access});
  int bound = server.start(host, (int)port, &error);
  if (bound <= 0) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  // The socket already listens: connections made from now on are served.
  if (!port_file.empty() && !write_port_file(port_file, bound)) {
    fprintf(stderr, "kvs-service: cannot write %s\n", port_file.c_str());
    return 1;
  }
  printf("kvs-service: %zu videos, listening on %s port %d\n", store.count(), host.c_str(), bound);
  fflush(stdout);

  for (;;) {
    int sig = 0;
    sigwait(&signals, &sig);
    if (sig == SIGHUP) {
      // After a log rotation: the logs start again at their paths.
      if (!requests.reopen() || !access.reopen()) fprintf(stderr, "kvs-service: cannot reopen a log\n");
      continue;
    }
    break;
  }
  bool clean = server.stop(kStopGraceMs);
  fprintf(stderr, "kvs-service: stopped%s\n", clean ? "" : " (requests still under way were cut)");
  fflush(nullptr);
  // A request stuck in the store cannot be waited for: leave without running destructors.
  if (!clean) _exit(0);
  return 0;
}
