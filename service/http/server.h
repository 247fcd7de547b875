// The library server's HTTP side: the routes on a libmicrohttpd daemon. A few event threads
// carry every connection (a slow or idle client costs its buffer, not a thread); anything that
// asks the store or a file runs on a small pool of workers while its connection waits.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "allow.h"
#include "store.h"

constexpr const char* kDefaultAppid = "R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-";
constexpr const char* kSearchPath = "/VideoSearchService/V1/videoSearch";

struct ServiceConfig {
  std::string appid = kDefaultAppid;
  // Start of every address in a reply, e.g. https://videos.example.org. Empty: the address the
  // client asked for (its Host header), else the address it reached.
  std::string base_url;
  // Client networks that may connect; others get 403 and nothing of theirs is done or logged.
  std::vector<Network> allow = loopback_networks();
};

// An append-only log file, one line per entry, written through at once; reopen() starts on the
// file now at the path (after a log rotation moved the old one away).
class LogFile {
 public:
  bool open(const std::string& path);  // empty path: no log
  bool reopen();
  void line(const std::string& text);
  ~LogFile();

 private:
  std::mutex mu_;
  std::string path_;
  FILE* f_ = nullptr;
};

struct Logs {
  LogFile* requests = nullptr;  // each request line exactly as the client sent it
  LogFile* access = nullptr;    // Common Log Format
};

// The server. start() listens and serves at once; stop() stops taking connections, lets the
// requests under way finish (up to the grace time) and closes every connection. store, config
// and the logs must outlive it.
class ServiceServer {
 public:
  ServiceServer(VideoStore& store, const ServiceConfig& config, Logs logs = {});
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Listens on host:port (0: any free port) and serves; the port, or -1 with a message. A port
  // another process holds is refused: the service never shares one.
  int start(const std::string& host, int port, std::string* error);
  // true when everything under way finished within the grace time, and every connection is then
  // closed. false when some request was still under way: with a worker still at it (waiting on
  // the store or a disk, say) nothing more is torn down and the caller ends the process; the
  // destructor instead waits for that worker.
  bool stop(int grace_ms);

  struct Exchange;  // one request on its way through

 private:
  void work(bool costly);
  void sweep();
  void head_begins(int fd);  // a connection now waits for a request's head
  void head_ends(int fd);
  void shut_down();  // workers joined, then every connection closed

  VideoStore& store_;
  const ServiceConfig& cfg_;
  Logs logs_;
  struct MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;

  std::mutex mu_;
  std::condition_variable idle_;
  // Waiting for a worker: [0] cheap requests, [1] costly searches, each with workers of its own.
  std::deque<Exchange*> queue_[2];
  std::condition_variable wake_[2];
  size_t in_flight_ = 0;  // requests accepted and not yet answered to the end
  size_t busy_ = 0;       // workers at a request
  bool draining_ = false;  // stop() began: new requests are refused
  bool stopping_ = false;  // workers leave once the queue is empty
  std::vector<std::thread> workers_;

  // Connections waiting for a request's head, by socket, with when the wait began: one whose
  // head takes longer than the head time is cut, however slowly it trickles in.
  std::mutex heads_mu_;
  std::condition_variable heads_wake_;
  std::map<int, std::chrono::steady_clock::time_point> heads_;
  bool heads_done_ = false;
  std::thread sweeper_;

  friend struct ServiceCallbacks;
};
