// kvs-fault-proxy: stands in front of a real kvs-service and hands its replies on to the client,
// or spoils them the way the tests ask (faults.h), so the tests see clients meet a service that
// fails while the product itself carries no fault machinery. Test code, never shipped.
//
// Requests go on as they came: the request line byte for byte (so the server's request log shows
// what the client typed) and every header line but Connection, since each request takes a
// connection of its own to the server, and Range for a spoilt clip. The client's connection is
// kept alive.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"

namespace {

const char kUsage[] =
    "usage: kvs-fault-proxy (--server HOST:PORT | --server-port-file FILE) [options]\n"
    "  --server HOST:PORT      the kvs-service behind the proxy\n"
    "  --server-port-file FILE its port, read from FILE when the first request comes (a server\n"
    "                          started after the proxy, told the proxy's address as its --base-url)\n"
    "  --host ADDR             listen address (127.0.0.1); also the server's with --server-port-file\n"
    "  --port N                port (0: any free one)\n"
    "  --port-file FILE        write the port there once the proxy listens\n"
    "  --fault MODE            search replies: none http500 cut slow zero notxml large vanish\n"
    "  --media-fault MODE      clip and thumbnail bodies: the same modes\n"
    "  --cut-at N              bytes sent before a cut (half the body)\n"
    "  --zero-at N             offset of the zero byte (right after the first </Result>)\n"
    "  --large-bytes N         least size of a large reply (100000)\n"
    "  --slow-ms N             pause between the pieces of a slow body (200)\n"
    "  --slow-piece N          bytes per piece of a slow body (256)\n"
    "  --control               answer /control/fault?search=MODE&media=MODE&cut_at=N itself\n";

// Only a request whose path, with the query string removed, is exactly this one gets the search
// fault mode.
constexpr const char* kSearchPath = "/VideoSearchService/V1/videoSearch";
// A head or line not ended within this many buffered bytes ends the connection. The check runs
// before each receive, so the buffer can exceed it by one receive of up to 64 KiB.
constexpr size_t kMaxHead = 64 * 1024;
// main stops accepting while this many connections are being served. Further clients wait in the
// listen queue of kListenQueue.
constexpr size_t kMaxConnections = 64;
constexpr int kListenQueue = 1024;
constexpr int kIdleMs = 5000;            // a kept-alive connection waits this long for its next request
constexpr int kServerMs = 60000;         // the server's whole reply, at most
constexpr int kSendTimeoutSeconds = 30;  // a client that stops reading

struct Options {
  std::string host = "127.0.0.1", port_file, server_host, server_port_file;
  long port = 0, server_port = 0;
  bool control = false;
};

// Every connection thread shares these. g_faults holds the modes that relay reads for each request
// and that control() changes. g_mu and g_cv guard g_connections, the number of connections being
// served, which serve_connection lowers and main waits on.
Options g_opt;
FaultSettings g_faults;
std::mutex g_mu;
std::condition_variable g_cv;
size_t g_connections = 0;

// Accepts only a whole non-negative decimal number: "80" passes, while "", "-1" and "80x" fail.
bool number(const char* s, long* out) {
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (!*s || *end || v < 0) return false;
  *out = v;
  return true;
}

bool iequals(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A socket with what has been received and not yet taken.
class Socket {
 public:
  // Owns fd and closes it. buf_ keeps the bytes received beyond what has been taken, so a body
  // after its head, or a next request sent early, is there for the next call.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Receives more, waiting up to `ms`; false on the peer's end, an error or the time running out.
  bool fill(int ms) {
    // Each call makes one poll and at most one recv. A timeout, the peer closing and an error all
    // give false, and callers treat them alike.
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, (size_t)n);
    return true;
  }
  // Up to and including the blank line that ends a head.
  bool head(std::string* out, int ms) {
    size_t end;
    // What follows the blank line stays in the buffer.
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (buf_.size() > kMaxHead || !fill(ms)) return false;
    }
    *out = take(end + 4);
    return true;
  }
  bool line(std::string* out, int ms) {
    size_t end;
    while ((end = buf_.find("\r\n")) == std::string::npos)
      if (buf_.size() > kMaxHead || !fill(ms)) return false;
    *out = take(end + 2);
    // The CRLF is dropped, so an empty result is the blank line that ends chunk trailers.
    out->resize(out->size() - 2);
    return true;
  }
  // Appends to out instead of replacing it, so ask_server collects a chunked body piece by piece.
  // Exactly n bytes are taken even when more have arrived.
  bool exactly(size_t n, std::string* out, int ms) {
    while (buf_.size() < n)
      if (!fill(ms)) return false;
    *out += take(n);
    return true;
  }
  // For a reply with neither Content-Length nor chunking, the body is whatever arrives until the
  // server closes or stays silent for ms.
  void to_end(std::string* out, int ms) {
    while (fill(ms)) {
    }
    *out += take(buf_.size());
  }
  bool send_all(const char* p, size_t n) {
    while (n > 0) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A short send
      // continues where it stopped. Because SO_SNDTIMEO is set, a client that stops reading makes
      // the send fail.
      ssize_t w = send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w, n -= (size_t)w;
    }
    return true;
  }
  bool send_all(const std::string& s) { return send_all(s.data(), s.size()); }

 private:
  std::string take(size_t n) {
    std::string s = buf_.substr(0, n);
    buf_.erase(0, n);
    return s;
  }
  int fd_;
  std::string buf_;
};

// A request's or reply's head: its first line and its header lines, as they came.
struct Head {
  struct Field {
    // line keeps the header exactly as received, so head_text can pass it on byte for byte.
    std::string name, value, line;
  };
  std::string first;
  std::vector<Field> fields;
  // Returns the first field of that name, compared without case. The result is empty both when the
  // field is absent and when its value is empty, which is why has() exists.
  std::string get(const char* name) const {
    for (auto& f : fields)
      if (iequals(f.name, name)) return f.value;
    return std::string();
  }
  bool has(const char* name) const {
    for (auto& f : fields)
      if (iequals(f.name, name)) return true;
    return false;
  }
};

// Splits at CRLF and keeps the first line whole. Each later line is split at its first colon, and
// the value loses its leading blanks: "Host:  a:80" gives name "Host" and value "a:80". Lines
// without a colon are skipped, as are the empty lines at the end of the text Socket::head returns.
Head parse_head(const std::string& text) {
  Head h;
  size_t at = text.find("\r\n");
  h.first = text.substr(0, at);
  for (at += 2; at < text.size();) {
    size_t end = text.find("\r\n", at);
    std::string line = text.substr(at, end - at);
    at = end + 2;
    size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos) continue;
    size_t v = line.find_first_not_of(" \t", colon + 1);
    h.fields.push_back({line.substr(0, colon), v == std::string::npos ? "" : line.substr(v), line});
  }
  return h;
}

// The head again, without the fields named in `drop`.
std::string head_text(const Head& h, const std::vector<const char*>& drop) {
  std::string out = h.first + "\r\n";
  for (auto& f : h.fields) {
    bool dropped = false;
    for (const char* d : drop) dropped = dropped || iequals(f.name, d);
    if (!dropped) out += f.line + "\r\n";
  }
  return out;
}

// Tries each address getaddrinfo returns, in order, until one connects. Returns -1 when the name
// does not resolve or none connects.
int connect_to(const std::string& host, long port) {
  addrinfo hints = {}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) close(fd), fd = -1;
  }
  freeaddrinfo(res);
  return fd;
}

// With --server-port-file, the file is read on each call until it holds a port from 1 to 65535,
// which is then kept. Until then, the --server port (0 when none was given) is returned, so
// ask_server fails and requests get a 502.
long server_port() {
  static std::atomic<long> port{0};
  if (port == 0 && !g_opt.server_port_file.empty()) {
    FILE* f = fopen(g_opt.server_port_file.c_str(), "r");
    long p = 0;
    if (f && fscanf(f, "%ld", &p) == 1 && p > 0 && p < 65536) port = p;
    if (f) fclose(f);
  }
  return port ? port.load() : g_opt.server_port;
}

struct Reply {
  Head head;
  int status = 0;
  std::string body;
};

// Sends the request to the server on a connection of its own and reads the whole reply.
bool ask_server(const std::string& request, const std::string& body, bool head_only, Reply* r) {
  long port = server_port();
  int fd = port ? connect_to(g_opt.server_host, port) : -1;
  if (fd < 0) return false;
  Socket s(fd);
  std::string text;
  if (!s.send_all(request) || !s.send_all(body) || !s.head(&text, kServerMs)) return false;
  r->head = parse_head(text);
  // The status code follows the first space: "HTTP/1.1 404 Not Found" gives 404.
  r->status = atoi(r->head.first.c_str() + r->head.first.find(' ') + 1);
  // HEAD replies and 1xx, 204 and 304 replies carry no body, whatever their headers say.
  if (head_only || r->status / 100 == 1 || r->status == 204 || r->status == 304) return true;
  if (iequals(r->head.get("Transfer-Encoding"), "chunked")) {
    for (;;) {
      std::string size_line, crlf;
      if (!s.line(&size_line, kServerMs)) return false;
      // The size line is hexadecimal, and strtoul stops at any ';' extension, so "1a" means 26
      // bytes. Each chunk is followed by a CRLF that is read and dropped. The body ends up without
      // chunk framing.
      size_t n = strtoul(size_line.c_str(), nullptr, 16);
      if (n == 0) break;
      if (!s.exactly(n, &r->body, kServerMs) || !s.exactly(2, &crlf, kServerMs)) return false;
    }
    for (std::string trailer; s.line(&trailer, kServerMs) && !trailer.empty();) {
    }
    return true;
  }
  // The declared number of bytes must arrive, or the reply fails.
  if (r->head.has("Content-Length"))
    return s.exactly(strtoull(r->head.get("Content-Length").c_str(), nullptr, 10), &r->body, kServerMs);
  // Reading to the end ends because every forwarded request carries Connection: close.
  s.to_end(&r->body, kServerMs);
  return true;
}

// /control/fault?search=MODE&media=MODE&cut_at=N: switches the modes; answers with the modes now.
std::string control(const std::string& query) {
  std::string bad =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\nbad value\n";
  Fault search = g_faults.search, media = g_faults.media;
  size_t cut_at = g_faults.cut_at;
  // Every pair is checked before any mode changes, so one bad value leaves all modes as they were.
  // Unknown keys are ignored. An empty query still passes once through the loop, changes nothing
  // and only reports the modes.
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(at, end - at), key = pair.substr(0, pair.find('='));
    std::string value = pair.find('=') == std::string::npos ? "" : pair.substr(pair.find('=') + 1);
    long n = 0;
    if ((key == "search" && !parse_fault(value, &search)) || (key == "media" && !parse_fault(value, &media)) ||
        (key == "cut_at" && !number(value.c_str(), &n)))
      return bad;
    if (key == "cut_at") cut_at = (size_t)n;
    at = end + 1;
  }
  g_faults.search = search, g_faults.media = media, g_faults.cut_at = cut_at;
  std::string text = std::string("search=") + fault_name(search) + " media=" + fault_name(media) + "\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
         "\r\n\r\n" + text;
}

// Sends a reply the fault mode has turned; false when the connection must end.
bool send_faulted(Socket& client, const FaultedReply& f, bool keep) {
  // Content-Length states the whole body size even when fewer bytes follow, so a cut reaches the
  // client as a short body.
  std::string head = std::string(f.status == 500 ? "HTTP/1.1 500 Internal Server Error" : "HTTP/1.1 200 OK") +
                     "\r\nContent-Type: " + f.type + "\r\nContent-Length: " + std::to_string(f.body.size()) +
                     "\r\n" + (keep ? "" : "Connection: close\r\n") + "\r\n";
  if (!client.send_all(head)) return false;
  // A piece of 0 sends all f.send bytes at once. Pauses come only between pieces: with send 1000,
  // piece 256 and pause 200 ms, pieces start at 0, 256, 512 and 768, about 600 ms in all.
  size_t piece = f.piece ? f.piece : f.send;
  for (size_t at = 0; at < f.send; at += piece) {
    if (at > 0 && f.pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(f.pause_ms));
    if (!client.send_all(f.body.data() + at, std::min(piece, f.send - at))) return false;
  }
  // What was written is in the socket; the system sends it and closes the connection.
  if (f.vanish) _exit(0);
  // The connection stays open only when it is kept alive and the whole body went out. After a
  // short body, the client could not tell where the next reply starts.
  return keep && f.send == f.body.size();
}

// One request from the client, answered; false when the connection ends.
bool relay(Socket& client) {
  std::string text;
  // An idle kept-alive client has kIdleMs to send its next request before the connection ends.
  if (!client.head(&text, kIdleMs)) return false;
  Head req = parse_head(text);
  size_t sp1 = req.first.find(' '), sp2 = req.first.rfind(' ');
  // The request line needs a space on each side of the target. A request body is read only by
  // Content-Length, so a request with Transfer-Encoding is refused.
  if (sp1 == std::string::npos || sp2 == sp1 || req.has("Transfer-Encoding")) {
    client.send_all("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  std::string method = req.first.substr(0, sp1), target = req.first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string path = target.substr(0, target.find('?'));
  std::string query = path.size() < target.size() ? target.substr(path.size() + 1) : "";
  // HTTP/1.1 stays open unless the client sends Connection: close. Older versions stay open only
  // with Connection: keep-alive.
  bool keep = req.first.compare(sp2 + 1, std::string::npos, "HTTP/1.1") == 0
                  ? !iequals(req.get("Connection"), "close")
                  : iequals(req.get("Connection"), "keep-alive");
  std::string body;
  if (req.has("Content-Length") &&
      !client.exactly(strtoull(req.get("Content-Length").c_str(), nullptr, 10), &body, kIdleMs))
    return false;

  // /control/fault is answered here only with --control and a GET. Otherwise it goes to the server
  // like any other path.
  if (g_opt.control && method == "GET" && path == "/control/fault") return client.send_all(control(query)) && keep;

  bool search = path == kSearchPath;
  bool media = path.compare(0, 8, "/videos/") == 0 || path.compare(0, 8, "/thumbs/") == 0;
  // Only GET requests are spoilt. HEAD and other methods pass through as they are, as do paths
  // that are neither search nor media.
  Fault fault = method != "GET" ? Fault::none
                : search        ? g_faults.search.load()
                : media         ? g_faults.media.load()
                                : Fault::none;
  std::vector<const char*> drop = {"Connection", "Keep-Alive", "Proxy-Connection"};
  // A spoilt clip is the whole clip spoilt, whatever range was asked for.
  if (fault != Fault::none) drop.push_back("Range");
  // The hop headers are dropped and Connection: close is asked for, since each request uses a
  // server connection of its own.
  std::string forward = head_text(req, drop) + "Connection: close\r\n\r\n";

  Reply r;
  // Any failure to reach or read the server becomes a 502 and ends the client connection.
  if (!ask_server(forward, body, method == "HEAD", &r)) {
    client.send_all("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return false;
  }
  // Refusals and errors of the server (a wrong appid, a missing clip) reach the client as they are.
  if (fault != Fault::none && r.status == 200) {
    std::string type = r.head.get("Content-Type");
    // The large mode pads the search reply's summaries before the fault is applied.
    if (search && fault == Fault::large) r.body = pad_summaries(r.body, g_faults.large_bytes);
    return send_faulted(client, apply_fault(fault, r.body, type, g_faults), keep);
  }
  bool chunked = iequals(r.head.get("Transfer-Encoding"), "chunked");
  std::string out = head_text(r.head, {"Connection", "Keep-Alive", "Transfer-Encoding"});
  // The body was read without chunk framing, so it is passed on with a Content-Length instead of
  // Transfer-Encoding.
  if (chunked) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  // The Connection header the client gets follows the client's request, not the server's close.
  out += keep ? "\r\n" : "Connection: close\r\n\r\n";
  return client.send_all(out) && client.send_all(r.body) && keep;
}

void serve_connection(int fd) {
  {
    Socket client(fd);
    int yes = 1;
    // TCP_NODELAY sends small pieces of a slow body at once instead of holding them back to gather
    // them.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    timeval tv = {kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (relay(client)) {
    }
    // The inner scope closes the socket before the count drops.
    shutdown(fd, SHUT_RDWR);
  }
  std::lock_guard<std::mutex> lock(g_mu);
  --g_connections;
  g_cv.notify_one();
}

// The listening socket (port 0: any free one) and its port; -1 when it cannot listen.
int listen_on(const std::string& host, long port, long* bound) {
  addrinfo hints = {}, *res = nullptr;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  // Only the first address getaddrinfo returns is used.
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return -1;
  int fd = socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR below lets a restarted proxy bind its port again while its old connections are
  // still in TIME_WAIT.
  int yes = 1;
  // Never SO_REUSEPORT: a second process on a taken port must fail, not share it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool ok = fd >= 0 && bind(fd, res->ai_addr, res->ai_addrlen) == 0 && listen(fd, kListenQueue) == 0;
  freeaddrinfo(res);
  sockaddr_storage a = {};
  socklen_t len = sizeof a;
  // getsockname gives the port actually bound, which differs from port when that was 0.
  if (!ok || getsockname(fd, (sockaddr*)&a, &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *bound = ntohs(a.ss_family == AF_INET6 ? ((sockaddr_in6*)&a)->sin6_port : ((sockaddr_in*)&a)->sin_port);
  return fd;
}

bool parse_args(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // --control is the only option without a value. Every other option takes the next argument.
    if (a == "--control") {
      g_opt.control = true;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "kvs-fault-proxy: %s needs a value\n", a.c_str());
      return false;
    }
    const char* v = argv[++i];
    std::string value = v;
    // --server splits at the last colon, so "localhost:8080" and "::1:8080" give hosts "localhost"
    // and "::1", each with port 8080.
    size_t colon = value.rfind(':');
    long n = 0;
    Fault f;
    bool ok = true;
    if (a == "--server") ok = colon != std::string::npos && number(v + colon + 1, &g_opt.server_port) &&
                              (g_opt.server_host = value.substr(0, colon), true);
    else if (a == "--server-port-file") g_opt.server_port_file = v;
    else if (a == "--host") g_opt.host = v;
    else if (a == "--port") ok = number(v, &g_opt.port) && g_opt.port < 65536;
    else if (a == "--port-file") g_opt.port_file = v;
    else if (a == "--fault") ok = parse_fault(v, &f) && (g_faults.search = f, true);
    else if (a == "--media-fault") ok = parse_fault(v, &f) && (g_faults.media = f, true);
    else if (a == "--cut-at") ok = number(v, &n) && (g_faults.cut_at = (size_t)n, true);
    else if (a == "--zero-at") ok = number(v, &n) && (g_faults.zero_at = n, true);
    else if (a == "--large-bytes") ok = number(v, &n) && (g_faults.large_bytes = (size_t)n, true);
    else if (a == "--slow-ms") ok = number(v, &n) && (g_faults.slow_ms = (int)n, true);
    else if (a == "--slow-piece") ok = number(v, &n) && n > 0 && (g_faults.slow_piece = (size_t)n, true);
    else ok = false;
    if (!ok) {
      fprintf(stderr, "kvs-fault-proxy: bad option %s\n", a.c_str());
      return false;
    }
  }
  // Without --server, the server is looked for on the listen host, with a wildcard address
  // standing for the loopback of the same family.
  if (g_opt.server_host.empty())
    g_opt.server_host = g_opt.host == "0.0.0.0" ? "127.0.0.1" : g_opt.host == "::" ? "::1" : g_opt.host;
  // Either a server port or a port file must be given.
  return g_opt.server_port > 0 || !g_opt.server_port_file.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!parse_args(argc, argv)) {
    fputs(kUsage, stderr);
    return 2;
  }
  // With SIGPIPE ignored, a write to a closed client fails with an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  long port = 0;
  int listener = listen_on(g_opt.host, g_opt.port, &port);
  if (listener < 0) {
    fprintf(stderr, "kvs-fault-proxy: cannot listen on %s:%ld\n", g_opt.host.c_str(), g_opt.port);
    return 1;
  }
  if (!g_opt.port_file.empty()) {
    // The port is written to a temporary file and renamed, so anyone polling the port file never
    // reads half a number.
    std::string tmp = g_opt.port_file + ".tmp";
    FILE* f = fopen(tmp.c_str(), "w");
    if (!f || fprintf(f, "%ld\n", port) < 0 || fclose(f) != 0 ||
        rename(tmp.c_str(), g_opt.port_file.c_str()) != 0) {
      fprintf(stderr, "kvs-fault-proxy: cannot write %s\n", g_opt.port_file.c_str());
      return 1;
    }
  }
  printf("kvs-fault-proxy: listening on %s:%ld (fault %s, media fault %s)\n", g_opt.host.c_str(), port,
         fault_name(g_faults.search), fault_name(g_faults.media));
  // The flush lets a parent reading stdout through a pipe see the line at once.
  fflush(stdout);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(g_mu);
      // Blocks while kMaxConnections connections are being served, and wakes on serve_connection's
      // notify.
      g_cv.wait(lock, [] { return g_connections < kMaxConnections; });
    }
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is simply retried.
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      ++g_connections;
    }
    // Each connection gets its own detached thread. The count is raised before the thread starts
    // and lowered by serve_connection when it ends.
    std::thread(serve_connection, fd).detach();
  }
}
