#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "commands.h"
#include "open_store.h"
#include "server.h"

int serve_command(int argc, char** argv) {
  std::vector<std::string> dbs;
  std::string host = "127.0.0.1", port_file, log_path;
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
  printf("kvs-service: %zu videos, listening on %s\n", store.count(), cfg.base_url.c_str());
  fflush(stdout);
  server.listen_after_bind();
  return 0;
}
