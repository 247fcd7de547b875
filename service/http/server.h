// The library server's HTTP side: routes and request log on a cpp-httplib server.
#pragma once
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "allow.h"
#include "store.h"

#include <httplib.h>

constexpr const char* kDefaultAppid = "R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-";
constexpr const char* kSearchPath = "/VideoSearchService/V1/videoSearch";

struct ServiceConfig {
  std::string appid = kDefaultAppid;
  std::string base_url;  // start of every address in a reply, e.g. http://127.0.0.1:8642
  // Client networks that may connect; others get 403 before their request is read.
  std::vector<Network> allow = loopback_networks();
};

class RequestLog {
 public:
  bool open(const std::string& path);  // appends; empty path: no log
  void line(const std::string& text);  // one line, written through at once
  ~RequestLog();

 private:
  std::mutex mu_;
  FILE* f_ = nullptr;
};

// The HTTP server with every route installed. It logs each request line with the bytes the client
// sent, before the HTTP library parses them (which drops a "#..." part and refuses a raw blank).
// Clips are served only when they are in the store and still lie inside the folder they were
// indexed from. store, config and log must outlive it.
class ServiceServer : public httplib::Server {
 public:
  ServiceServer(VideoStore& store, ServiceConfig& config, RequestLog& log);
  // Binds (port 0: any free one) with a listen queue deep enough for a burst of connections;
  // the port, or -1.
  int bind_service(const std::string& host, int port);

 private:
  bool process_and_close_socket(socket_t sock) override;
  const ServiceConfig& cfg_;
  RequestLog& log_;
};
