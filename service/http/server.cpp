#include "server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "routes.h"

namespace {

// Event threads carry the connections; workers do what may wait on the store or a disk.
constexpr unsigned kEventThreads = 2;
constexpr size_t kWorkers = 16;
// Of those, the ones for costly searches (many words, short prefixes). They run at a lower CPU
// priority: a client sending the most expensive searches it may cannot slow everyone else's.
constexpr size_t kCostlyWorkers = 4;
constexpr int kCostlyNice = 10;
// Connections held at once; more wait in the listen queue. A slow client holds one of these
// and its buffer, nothing else.
constexpr unsigned kMaxConnections = 4096;
constexpr int kListenQueue = 1024;
// Per connection: the request's head and the reply's head live in this; a head that does not
// fit is refused (431 or 414) and its connection closed. Real heads are well below 4 KiB.
constexpr size_t kConnectionMemory = 16 * 1024;
// A request's head (line and headers) must be in this long after the connection opened or the
// last reply on it went out, however it trickles in: else the connection is cut.
constexpr std::chrono::seconds kHeadTime{20};
// A connection that sends or takes nothing for this long is closed (idle keep-alive included)...
constexpr unsigned kIdleSeconds = 10;
// ...except while it takes a clip: a paused player stops reading for a while.
constexpr unsigned kClipReaderSeconds = 60;

// Host header: a name or address and a port, nothing else (it is copied into every reply).
bool valid_host(const std::string& h) {
  if (h.empty() || h.size() > 255) return false;
  size_t port = std::string::npos;
  if (h[0] == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos || close < 3 || h.find_first_not_of("0123456789abcdefABCDEF:.", 1) != close)
      return false;
    if (close + 1 < h.size()) {
      if (h[close + 1] != ':') return false;
      port = close + 1;
    }
  } else {
    port = h.find(':');
    std::string name = h.substr(0, port);
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") !=
                            std::string::npos)
      return false;
  }
  if (port == std::string::npos) return true;
  std::string digits = h.substr(port + 1);
  return !digits.empty() && digits.size() <= 5 && digits.find_first_not_of("0123456789") == std::string::npos &&
         atoi(digits.c_str()) <= 65535;
}

// The address a client reached this service at, as "http://ADDR:PORT" (never a wildcard).
std::string local_base(int fd) {
  sockaddr_storage a = {};
  socklen_t len = sizeof a;
  char ip[INET6_ADDRSTRLEN] = "127.0.0.1";
  int port = 0;
  if (getsockname(fd, (sockaddr*)&a, &len) == 0) {
    if (a.ss_family == AF_INET6) {
      auto* s6 = (sockaddr_in6*)&a;
      port = ntohs(s6->sin6_port);
      if (IN6_IS_ADDR_V4MAPPED(&s6->sin6_addr)) {
        inet_ntop(AF_INET, &s6->sin6_addr.s6_addr[12], ip, sizeof ip);
      } else {
        inet_ntop(AF_INET6, &s6->sin6_addr, ip, sizeof ip);
        return "http://[" + std::string(ip) + "]:" + std::to_string(port);
      }
    } else {
      auto* s4 = (sockaddr_in*)&a;
      port = ntohs(s4->sin_port);
      inet_ntop(AF_INET, &s4->sin_addr, ip, sizeof ip);
    }
  }
  return "http://" + std::string(ip) + ":" + std::to_string(port);
}

std::string peer_text(const sockaddr* a) {
  char ip[INET6_ADDRSTRLEN] = "-";
  if (!a) return ip;
  if (a->sa_family == AF_INET) inet_ntop(AF_INET, &((const sockaddr_in*)a)->sin_addr, ip, sizeof ip);
  if (a->sa_family == AF_INET6) inet_ntop(AF_INET6, &((const sockaddr_in6*)a)->sin6_addr, ip, sizeof ip);
  return ip;
}

// The request line in the access log: quotes, backslashes and bytes outside printable ASCII as
// \xHH, so one line stays one entry whatever the client sent.
std::string log_escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32 || c > 126 || c == '"' || c == '\\') {
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += (char)c;
    }
  }
  return out;
}

std::string clf_time() {
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  char buf[40];
  strftime(buf, sizeof buf, "[%d/%b/%Y:%H:%M:%S +0000]", &tm);
  return buf;
}

// The client hung up (it closed its side): whatever it asked need not be worked out.
bool client_gone(int fd) {
  pollfd p = {fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A listening socket of our own: the port is never shared (no SO_REUSEPORT), and the listen
// queue is deep enough for a burst of connections.
int listen_socket(const std::string& host, int port, int* bound, std::string* error) {
  addrinfo hints = {}, *found = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    *error = "bad listen address " + host + ": " + gai_strerror(rc);
    return -1;
  }
  int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  int yes = 1;
  bool ok = fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
            bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, kListenQueue) == 0;
  freeaddrinfo(found);
  sockaddr_storage a = {};
  socklen_t len = sizeof a;
  if (ok && getsockname(fd, (sockaddr*)&a, &len) == 0)
    *bound = ntohs(a.ss_family == AF_INET6 ? ((sockaddr_in6*)&a)->sin6_port : ((sockaddr_in*)&a)->sin_port);
  if (!ok) {
    *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// What the connection remembers between the request line and the request: the target exactly
// as sent (the library hands its handler a decoded path only).
struct Connection {
  int fd = -1;
  std::string target;
  // Where the request line's version starts when the target has no NUL in it: the library ends
  // the target at its first NUL byte, so a target with one would pass for a shorter one.
  const char* version_if_whole = nullptr;
};

int socket_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

enum class Stage { head, working, answered };

}  // namespace

struct ServiceServer::Exchange {
  MHD_Connection* conn = nullptr;
  Stage stage = Stage::head;
  std::string line;  // the request line as sent
  std::string peer;
  RouteRequest request;
  Answer answer;
  bool counted = false;  // in in_flight_ until its reply is out
  ~Exchange() {
    if (answer.fd >= 0) close(answer.fd);
  }
};

struct ServiceCallbacks {
  using Exchange = ServiceServer::Exchange;

  static void on_connection(void* cls, MHD_Connection* c, void** socket_context, MHD_ConnectionNotificationCode code) {
    auto* srv = (ServiceServer*)cls;
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Connection;
      conn->fd = socket_of(c);
      *socket_context = conn;
      srv->head_begins(conn->fd);
    }
    if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socket_context) {
      auto* conn = (Connection*)*socket_context;
      srv->head_ends(conn->fd);  // before the library closes the socket: never another's
      delete conn;
      *socket_context = nullptr;
    }
  }

  static void* on_request_line(void*, const char* uri, MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context) {
      auto* conn = (Connection*)info->socket_context;
      conn->target = uri;
      conn->version_if_whole = uri + conn->target.size() + 1;  // compared, never read
    }
    return nullptr;
  }

  static MHD_Result queue(Exchange* x) {
    Answer& a = x->answer;
    MHD_Response* r;
    if (a.fd >= 0) {
      r = MHD_create_response_from_fd_at_offset64(a.length, a.fd, a.from);
      if (r) a.fd = -1;  // the response closes it
      MHD_set_connection_option(x->conn, MHD_CONNECTION_OPTION_TIMEOUT, kClipReaderSeconds);
    } else {
      r = MHD_create_response_from_buffer(a.body.size(), (void*)a.body.data(), MHD_RESPMEM_PERSISTENT);
    }
    if (!r) return MHD_NO;
    if (!a.type.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.type.c_str());
    for (const auto& [name, value] : a.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
    if (a.close) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result ok = MHD_queue_response(x->conn, (unsigned)a.status, r);
    MHD_destroy_response(r);
    return ok;
  }

  // An answer that needs nothing slow, queued at once.
  static MHD_Result answer_now(Exchange* x, int status, const char* body, bool close,
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
    x->answer = Answer();
    x->answer.status = status;
    x->answer.body = body;
    x->answer.type = "text/plain";
    x->answer.headers = std::move(headers);
    x->answer.close = close;
    x->stage = Stage::answered;
    return queue(x);
  }

  static MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char* version,
                               const char*, size_t* upload_size, void** req_cls) {
    auto* srv = (ServiceServer*)cls;
    auto* x = (Exchange*)*req_cls;
    if (!x) {  // the head is in
      x = new Exchange;
      *req_cls = x;
      x->conn = c;
      const MHD_ConnectionInfo* ci = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
      auto* conn = ci ? (Connection*)ci->socket_context : nullptr;
      x->request.target = conn ? conn->target : "";
      x->line = std::string(method) + " " + x->request.target + " " + version;
      srv->head_ends(socket_of(c));
      // A NUL in the request line: refused, as any line that is not one request.
      if (!conn || conn->version_if_whole != version) return answer_now(x, 400, "Bad Request\n", true);
      const MHD_ConnectionInfo* ai = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      const sockaddr* peer = ai ? ai->client_addr : nullptr;
      x->peer = peer_text(peer);
      // Outside the allowed networks: refused, and nothing the client sent is acted on or logged.
      if (!peer || !network_allows(srv->cfg_.allow, peer)) return answer_now(x, 403, "Forbidden\n", true);
      if (srv->logs_.requests) srv->logs_.requests->line(x->line);
      // Refused before any body is read; the connection then ends, with the body unread.
      if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0)
        return answer_now(x, 405, "Method Not Allowed\n", true, {{"Allow", "GET, HEAD"}});
      const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
      if ((length && strcmp(length, "0") != 0) ||
          MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING))
        return answer_now(x, 413, "No route takes a request body\n", true);
      return MHD_YES;
    }
    if (*upload_size) {  // not reached: a request with a body was refused above
      *upload_size = 0;
      return MHD_YES;
    }
    if (x->stage == Stage::head) return begin(srv, x);
    if (x->stage == Stage::answered) return queue(x);
    return MHD_YES;
  }

  // A GET or HEAD without a body is in: answered here when that needs nothing slow, else handed
  // to a worker while the connection waits (suspended: no event thread holds it).
  static MHD_Result begin(ServiceServer* srv, Exchange* x) {
    const char* host = MHD_lookup_connection_value(x->conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (!srv->cfg_.base_url.empty()) {
      x->request.base = srv->cfg_.base_url;
    } else if (host) {
      if (!valid_host(host)) return answer_now(x, 400, "Bad Request: Host\n", true);
      x->request.base = std::string("http://") + host;
    } else {
      x->request.base = local_base(socket_of(x->conn));
    }
    const char* range = MHD_lookup_connection_value(x->conn, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
    if (range) x->request.range = range;
    bool costly = costly_request(x->request);
    std::lock_guard<std::mutex> lock(srv->mu_);
    if (srv->draining_) return answer_now(x, 503, "Stopping\n", true);
    x->stage = Stage::working;
    x->counted = true;
    ++srv->in_flight_;
    MHD_suspend_connection(x->conn);
    srv->queue_[costly].push_back(x);
    srv->wake_[costly].notify_one();
    return MHD_YES;
  }

  static void on_completed(void* cls, MHD_Connection* c, void** req_cls, MHD_RequestTerminationCode code) {
    auto* srv = (ServiceServer*)cls;
    auto* x = (Exchange*)*req_cls;
    if (!x) return;
    if (x->answer.length && code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
      MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, kIdleSeconds);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) srv->head_begins(socket_of(c));
    *req_cls = nullptr;
    if (srv->logs_.access && x->stage == Stage::answered && x->answer.status != 403) {
      const Answer& a = x->answer;
      uint64_t bytes = a.length ? a.length : a.body.size();
      if (x->line.compare(0, 5, "HEAD ") == 0) bytes = 0;
      srv->logs_.access->line(x->peer + " - - " + clf_time() + " \"" + log_escape(x->line) + "\" " +
                              std::to_string(a.status) + " " + (bytes ? std::to_string(bytes) : "-"));
    }
    if (x->counted) {
      std::lock_guard<std::mutex> lock(srv->mu_);
      if (--srv->in_flight_ == 0) srv->idle_.notify_all();
    }
    delete x;
  }
};

bool LogFile::open(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  path_ = path;
  if (path.empty()) return true;
  f_ = fopen(path.c_str(), "ab");
  return f_ != nullptr;
}

bool LogFile::reopen() {
  std::lock_guard<std::mutex> lock(mu_);
  if (path_.empty()) return true;
  FILE* f = fopen(path_.c_str(), "ab");
  if (!f) return false;  // the old file stays in use
  if (f_) fclose(f_);
  f_ = f;
  return true;
}

void LogFile::line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!f_) return;
  fwrite(text.data(), 1, text.size(), f_);
  fputc('\n', f_);
  fflush(f_);
}

LogFile::~LogFile() {
  if (f_) fclose(f_);
}

ServiceServer::ServiceServer(VideoStore& store, const ServiceConfig& config, Logs logs)
    : store_(store), cfg_(config), logs_(logs) {}

// Nothing that refers to the server may outlive it: a worker still at a request is waited for.
ServiceServer::~ServiceServer() {
  stop(0);
  shut_down();
}

int ServiceServer::start(const std::string& host, int port, std::string* error) {
  int bound = 0;
  listen_fd_ = listen_socket(host, port, &bound, error);
  if (listen_fd_ < 0) return -1;
  // A client gone before its reply is written must not end the process.
  signal(SIGPIPE, SIG_IGN);
  for (size_t i = 0; i < kWorkers; ++i) workers_.emplace_back([this, i] { work(i < kCostlyWorkers); });
  sweeper_ = std::thread([this] { sweep(); });
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC;
  daemon_ = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &ServiceCallbacks::on_request, this, MHD_OPTION_LISTEN_SOCKET, listen_fd_,
      MHD_OPTION_THREAD_POOL_SIZE, kEventThreads, MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_URI_LOG_CALLBACK, &ServiceCallbacks::on_request_line, this, MHD_OPTION_NOTIFY_CONNECTION,
      &ServiceCallbacks::on_connection, this, MHD_OPTION_NOTIFY_COMPLETED, &ServiceCallbacks::on_completed, this,
      MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, MHD_OPTION_END);
  if (!daemon_) {
    *error = "cannot start the HTTP server";
    stop(0);
    close(listen_fd_);
    listen_fd_ = -1;
    return -1;
  }
  return bound;
}

void ServiceServer::work(bool costly) {
  if (costly) setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), kCostlyNice);
  std::deque<Exchange*>& queue = queue_[costly];
  for (;;) {
    Exchange* x;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_[costly].wait(lock, [&] { return !queue.empty() || stopping_; });
      if (queue.empty()) return;
      x = queue.front();
      queue.pop_front();
      ++busy_;
    }
    if (client_gone(socket_of(x->conn))) {
      x->answer = Answer();
      x->answer.status = 499;  // nobody to answer: the work is skipped
      x->answer.close = true;
    } else {
      x->answer = answer_request(store_, cfg_, x->request);
    }
    x->stage = Stage::answered;
    {
      std::lock_guard<std::mutex> lock(mu_);
      --busy_;
    }
    // Last: from here on the connection may complete and take x with it.
    MHD_resume_connection(x->conn);
  }
}

void ServiceServer::head_begins(int fd) {
  std::lock_guard<std::mutex> lock(heads_mu_);
  heads_[fd] = std::chrono::steady_clock::now();
}

void ServiceServer::head_ends(int fd) {
  std::lock_guard<std::mutex> lock(heads_mu_);
  heads_.erase(fd);
}

// Cuts the connections whose head is overdue: the library sees the socket end and closes it.
void ServiceServer::sweep() {
  std::unique_lock<std::mutex> lock(heads_mu_);
  while (!heads_done_) {
    heads_wake_.wait_for(lock, std::chrono::seconds(1));
    auto now = std::chrono::steady_clock::now();
    for (auto& [fd, since] : heads_) {
      if (now - since < kHeadTime) continue;
      shutdown(fd, SHUT_RDWR);
      since = std::chrono::steady_clock::time_point::max() - kHeadTime;  // once
    }
  }
}

bool ServiceServer::stop(int grace_ms) {
  if (sweeper_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(heads_mu_);
      heads_done_ = true;
    }
    heads_wake_.notify_all();
    sweeper_.join();
  }
  if (!daemon_ && workers_.empty()) return true;
  std::unique_lock<std::mutex> lock(mu_);
  if (!draining_ && daemon_) {
    // No new connections from here on; the ones open may finish what they asked.
    int fd = MHD_quiesce_daemon(daemon_);
    if (fd >= 0) close(fd);
    listen_fd_ = -1;
  }
  draining_ = true;
  bool done = idle_.wait_for(lock, std::chrono::milliseconds(grace_ms), [this] { return in_flight_ == 0; });
  // A worker still at a request may wait on the store or a disk for long: its connection is
  // suspended and cannot be closed under it, and joining would wait as long.
  if (!queue_[0].empty() || !queue_[1].empty() || busy_ > 0) return false;
  lock.unlock();
  shut_down();
  return done;
}

void ServiceServer::shut_down() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    draining_ = stopping_ = true;
  }
  for (std::condition_variable& w : wake_) w.notify_all();
  // Workers answer what is queued before they leave, so no connection stays suspended.
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}
