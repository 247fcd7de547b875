// kvs-service: the local video-search service for the demo and the tests.
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "service.h"

namespace {

const char kUsage[] =
    "usage: kvs-service --catalogue DIR [options]\n"
    "  --host ADDR         listen address (127.0.0.1)\n"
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

}  // namespace

int main(int argc, char** argv) {
  std::string catalogue_dir, host = "127.0.0.1", port_file, log_path;
  long port = 8642;
  ServiceConfig cfg;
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
    else if (a == "--catalogue") catalogue_dir = v;
    else if (a == "--host") host = v;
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
  if (catalogue_dir.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }

  Catalogue cat;
  std::string error;
  if (!load_catalogue(catalogue_dir, cat, error)) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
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

  ServiceServer server(cat, cfg, log);
  int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, (int)port) ? (int)port : -1);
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
  printf("kvs-service: %zu clips, listening on %s (fault %s, media fault %s)\n", cat.clips.size(),
         cfg.base_url.c_str(), fault_name(cfg.fault), fault_name(cfg.media_fault));
  fflush(stdout);
  server.listen_after_bind();
  return 0;
}
