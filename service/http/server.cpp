#include "server.h"

#include <httplib.h>

#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "homepage.h"
#include "reply.h"
#include "request.h"

namespace {

// Connections served at once; more wait in the listen queue. Searches are short, and an idle
// keep-alive connection gives its worker back within the keep-alive time.
constexpr size_t kWorkers = 64;
constexpr int kListenQueue = 1024;

// The name a /videos/, /thumbs/ or /watch/ request asks for, from the raw request target: decoded
// and encoded again, so "%2F" and "/" or "%41" and "A" ask for the same name; "..", an absolute
// path or any other spelling of a file that is not indexed finds nothing.
std::string requested_name(const httplib::Request& req, size_t prefix) {
  std::string t = req.target.substr(0, req.target.find('?'));
  return t.size() > prefix ? encode_url_path(percent_decode(t.substr(prefix))) : std::string();
}

// Opens a clip's file when it is a regular file that really lies inside its indexed folder (a
// link swapped in after indexing, leading elsewhere, is refused); -1 otherwise.
int open_inside(const Clip& c, uint64_t* size) {
  int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  char link[64], real[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, real, sizeof real - 1);
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && n > 0 && !c.root.empty();
  if (ok) {
    std::string path(real, (size_t)n);
    ok = path.size() > c.root.size() && path.compare(0, c.root.size(), c.root) == 0 &&
         (c.root == "/" || path[c.root.size()] == '/');
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  *size = (uint64_t)st.st_size;
  return fd;
}

// One byte range of a "Range: bytes=..." header against a file of `size` bytes. 1: the range is
// in *from and *length; 0: no range or one this service does not cut (several ranges, another
// unit, bad syntax): the whole file; -1: the range lies past the end (416).
int byte_range(const std::string& header, uint64_t size, uint64_t* from, uint64_t* length) {
  if (header.compare(0, 6, "bytes=") != 0 || header.find(',') != std::string::npos) return 0;
  std::string set = header.substr(6);
  size_t dash = set.find('-');
  if (dash == std::string::npos) return 0;
  auto number = [](const std::string& t, uint64_t* v) {
    if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = strtoull(t.c_str(), nullptr, 10);
    return true;
  };
  std::string a = set.substr(0, dash), b = set.substr(dash + 1);
  uint64_t first = 0, last = 0;
  if (a.empty()) {  // the last b bytes
    if (!number(b, &last)) return 0;
    if (last == 0) return -1;
    first = last >= size ? 0 : size - last;
    last = size - 1;
  } else {
    if (!number(a, &first) || (!b.empty() && !number(b, &last))) return 0;
    if (b.empty() || last >= size) last = size ? size - 1 : 0;
    if (!b.empty() && last < first) return 0;
  }
  if (first >= size) return -1;
  *from = first;
  *length = last - first + 1;
  return 1;
}

const char kUnavailablePage[] =
    "<html><head><title>503 Service Unavailable</title></head>\n"
    "<body><h1>Service Unavailable</h1><p>The video index cannot be reached. Please try again later.</p>"
    "</body></html>\n";

std::string base_of(const ServiceConfig& cfg, const httplib::Request& req) {
  if (!cfg.base_url.empty()) return cfg.base_url;
  return "http://" + req.get_header_value("Host");
}

// A plain socket stream that hands each request's first line to the log as the library reads it.
class LoggingStream : public httplib::Stream {
 public:
  LoggingStream(int sock, RequestLog& log) : sock_(sock), log_(log) {}
  void expect_request() {
    at_start_ = true;
    well_formed_ = false;
    line_.clear();
  }
  // After a request line the library refused, the rest of that request would be read as the
  // next request: the connection is closed instead.
  bool well_formed() const { return well_formed_; }
  bool is_readable() const override { return buffered() || wait(POLLIN, 5000); }
  bool is_writable() const override { return wait(POLLOUT, 5000); }
  // Bytes received and not yet read (the start of a pipelined request).
  bool buffered() const { return pos_ < end_; }
  // The library reads a request's head one byte at a time: served from a buffer, not with a
  // poll and a recv for every byte.
  ssize_t read(char* p, size_t n) override {
    if (!buffered()) {
      if (!wait(POLLIN, 5000)) return -1;
      ssize_t got = recv(sock_, buf_, sizeof buf_, 0);
      if (got <= 0) return got;
      pos_ = 0;
      end_ = (size_t)got;
    }
    size_t take = n < end_ - pos_ ? n : end_ - pos_;
    memcpy(p, buf_ + pos_, take);
    pos_ += take;
    for (size_t i = 0; at_start_ && i < take; ++i) {
      if (p[i] == '\n') {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        log_.line(line_);
        at_start_ = false;
        size_t blanks = 0;
        for (char ch : line_) blanks += ch == ' ';
        well_formed_ = blanks == 2;
      } else {
        line_ += p[i];
      }
    }
    return (ssize_t)take;
  }
  ssize_t write(const char* p, size_t n) override {
    if (!wait(POLLOUT, 5000)) return -1;
    return send(sock_, p, n, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
  socket_t socket() const override { return sock_; }

  // Waits for the socket until the time is up; false on time-out or error.
  bool wait(short events, int ms) const {
    pollfd p = {sock_, events, 0};
    return poll(&p, 1, ms) > 0 && !(p.revents & POLLNVAL);
  }

 private:
  int sock_;
  RequestLog& log_;
  bool at_start_ = false;
  bool well_formed_ = false;
  std::string line_;
  char buf_[4096];
  size_t pos_ = 0, end_ = 0;
};

}  // namespace

bool RequestLog::open(const std::string& path) {
  if (path.empty()) return true;
  f_ = fopen(path.c_str(), "ab");
  return f_ != nullptr;
}

void RequestLog::line(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!f_) return;
  fwrite(text.data(), 1, text.size(), f_);
  fputc('\n', f_);
  fflush(f_);
}

RequestLog::~RequestLog() {
  if (f_) fclose(f_);
}

bool ServiceServer::process_and_close_socket(socket_t sock) {
  sockaddr_storage peer = {};
  socklen_t peer_len = sizeof peer;
  if (getpeername(sock, (sockaddr*)&peer, &peer_len) != 0 || !network_allows(cfg_.allow, (sockaddr*)&peer)) {
    static const char kForbidden[] =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 10\r\nConnection: close\r\n\r\n"
        "Forbidden\n";
    send(sock, kForbidden, sizeof kForbidden - 1, MSG_NOSIGNAL);
    // Closing with the request unread would reset the connection and could lose the answer:
    // let the client finish sending (a little, briefly) and see the end first.
    shutdown(sock, SHUT_WR);
    char drain[4096];
    for (int i = 0; i < 16; ++i) {
      pollfd p = {sock, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0 || recv(sock, drain, sizeof drain, 0) <= 0) break;
    }
    close(sock);
    return true;
  }
  // A reply goes out as head and body in two writes: without this the body waits for the
  // client's delayed acknowledgement of the head (40 ms on Linux).
  int yes = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  LoggingStream stream(sock, log_);
  bool ok = true;
  for (size_t left = keep_alive_max_count_; ok && left > 0 && is_running(); --left) {
    // Wait for the next request in short steps, so stop() is not held up by an idle client.
    bool readable = false;
    for (int waited = 0; !readable && waited < (int)keep_alive_timeout_sec_ * 1000 && is_running(); waited += 100)
      readable = stream.buffered() || stream.wait(POLLIN, 100);
    if (!readable) break;
    stream.expect_request();
    bool closed = false;
    // Ranges are answered by the clip route itself: the library's own handling lets a range run
    // past the end of the file and never answers 416.
    ok = process_request(stream, left == 1, closed, [](httplib::Request& req) { req.ranges.clear(); });
    if (closed || !stream.well_formed()) break;
  }
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

int ServiceServer::bind_service(const std::string& host, int port) {
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  // The library listens with a queue of 5: a burst of connections would wait for SYN retries.
  if (bound > 0) ::listen(svr_sock_, kListenQueue);
  return bound;
}

ServiceServer::ServiceServer(VideoStore& store, ServiceConfig& cfg, RequestLog& log) : cfg_(cfg), log_(log) {
  httplib::Server& server = *this;
  new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // The library's default shares the port with any other process that asks (SO_REUSEPORT): a
  // second service on a taken port would then get part of the first one's requests. Refuse it.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get(kSearchPath, [&store, &cfg](const httplib::Request& req, httplib::Response& res) {
    size_t q = req.target.find('?');
    SearchRequest r = parse_search_request(q == std::string::npos ? "" : req.target.substr(q + 1));
    if (!r.has_appid || r.appid != cfg.appid) {
      res.status = 403;
      res.set_content(error_reply(r.has_appid ? "Invalid appid" : "Missing appid"), "text/xml");
      return;
    }
    SearchResult found;
    std::string error;
    if (!run_search(store, r, &found, &error)) {
      // The index is out of reach (its database stopped or cut off): unavailable for now, and
      // answered again as soon as it is back.
      fprintf(stderr, "kvs-service: %s\n", error.c_str());
      res.status = 503;
      res.set_header("Retry-After", "5");
      res.set_content(kUnavailablePage, "text/html");
      return;
    }
    std::vector<const Clip*> hits;
    for (const Clip& c : found.hits) hits.push_back(&c);
    res.set_content(build_reply(hits, found.total, base_of(cfg, req)), "text/xml; charset=windows-1252");
  });

  // Clips stream from the file and answer range requests (a player seeking, a download going on
  // where it stopped); the HTTP library cuts the ranges from what the provider gives.
  server.Get(named_route("/videos/"), [&store](const httplib::Request& req, httplib::Response& res) {
    Clip c;
    uint64_t size = 0;
    int fd = store.find_video(requested_name(req, 8), &c) ? open_inside(c, &size) : -1;
    if (fd < 0) {
      res.status = 404;
      return;
    }
    const FormatInfo* info = format_info(c.format);
    const char* mime = info ? info->mime : "application/octet-stream";
    res.set_header("Accept-Ranges", "bytes");
    uint64_t from = 0, length = size;
    int range = byte_range(req.get_header_value("Range"), size, &from, &length);
    if (range < 0) {
      close(fd);
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
    if (range > 0) {
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                          std::to_string(from + length - 1) + "/" + std::to_string(size));
    }
    res.set_content_provider(
        length, mime,
        [fd, from](size_t offset, size_t want, httplib::DataSink& sink) {
          char buf[65536];
          ssize_t n = pread(fd, buf, want < sizeof buf ? want : sizeof buf, (off_t)(from + offset));
          return n > 0 && sink.write(buf, (size_t)n);
        },
        [fd](bool) { close(fd); });
  });

  server.Get(named_route("/thumbs/"), [&store](const httplib::Request& req, httplib::Response& res) {
    std::string jpeg;
    if (!store.find_thumb(requested_name(req, 8), &jpeg)) {
      res.status = 404;
      return;
    }
    res.set_content(jpeg, "image/jpeg");
  });

  server.Get(named_route("/watch/"), [&store](const httplib::Request& req, httplib::Response& res) {
    Clip c;
    if (!store.find_video(requested_name(req, 7), &c)) {
      res.status = 404;
      return;
    }
    res.set_content(watch_page(c), "text/html; charset=windows-1252");
  });

  server.Get("/", [&store](const httplib::Request& req, httplib::Response& res) {
    res.set_content(homepage(store, req), "text/html; charset=windows-1252");
  });
}
