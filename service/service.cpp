/*
 * Runs the HTTP side of the service on the httplib server. The constructor registers routes for
 * the search, the media files, the watch pages and the home page, plus a control route when
 * cfg.control is set. Search replies and media bodies go through send_body, which reads the fault
 * mode from cfg on each request, so the control route can switch a running server to broken,
 * short, slow or vanishing answers. process_and_close_socket replaces the library's connection
 * loop with a LoggingStream. That stream logs each request line as it is read and lets the loop
 * drop a connection after a malformed one.
 */
#include "service.h"

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "reply.h"
#include "search.h"

namespace {

// parse_fault and fault_name use a name's position in this array as its Fault value, so the order
// must follow the enum's.
const char* const kFaultNames[] = {"none", "http500", "cut", "slow", "zero", "notxml", "large", "vanish"};

std::string html_escape(const std::string& s) { return xml_escape(s); }

// Reads in 64 KiB blocks until fread returns nothing; *ok tells only whether the file opened.
std::string read_whole(const std::string& path, bool* ok) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

const char kErrorPage[] =
    "<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The service could not answer the request.</p></body>"
    "</html>\n";

const char kNotXml[] = "Service temporarily unavailable. Please try again later.\n";

// Sends a body as the fault mode says.
void send_body(httplib::Response& res, const std::string& body, const char* type, Fault fault,
               const ServiceConfig& cfg) {
  switch (fault) {
    case Fault::none:
    case Fault::large:
      res.set_content(body, type);
      return;
    case Fault::http500:
      res.status = 500;
      res.set_content(kErrorPage, "text/html");
      return;
    case Fault::notxml:
      res.set_content(kNotXml, "text/plain");
      return;
    case Fault::zero: {
      // With no zero_at set, the NUL goes in the middle, or just after the first "</Result>" when
      // there is one (9 bytes, hence end + 9). A zero_at past the end puts the NUL at the end.
      size_t at = body.size() / 2;
      if (cfg.zero_at >= 0) {
        at = (size_t)cfg.zero_at < body.size() ? (size_t)cfg.zero_at : body.size();
      } else {
        size_t end = body.find("</Result>");
        if (end != std::string::npos) at = end + 9;
      }
      std::string b = body;
      b.insert(at, 1, '\0');
      res.set_content(b, type);
      return;
    }
    case Fault::cut:
    case Fault::vanish: {
      auto b = std::make_shared<std::string>(body);
      // For a 1000-byte body, cut_at 0 sends 500 bytes, and cut_at 5000 is held to 999. A
      // non-empty body therefore always loses at least one byte.
      size_t keep = cfg.cut_at ? cfg.cut_at.load() : b->size() / 2;
      if (keep >= b->size()) keep = b->size() ? b->size() - 1 : 0;
      bool vanish = fault == Fault::vanish;
      // The full size is announced, so the client expects more than it gets when the provider
      // stops.
      res.set_content_provider(b->size(), type,
                               [b, keep, vanish](size_t offset, size_t, httplib::DataSink& sink) {
                                 // Once the first part is written, the library calls again with
                                 // offset at keep, and that call ends the connection.
                                 if (offset < keep) return sink.write(b->data() + offset, keep - offset);
                                 // What was written is in the socket; the system closes it.
                                 if (vanish) _exit(0);
                                 return false;  // closes the connection
                               });
      return;
    }
    case Fault::slow: {
      auto b = std::make_shared<std::string>(body);
      // A piece of 0 would never move forward, so it is taken as 1.
      size_t piece = cfg.slow_piece ? cfg.slow_piece : 1;
      int pause = cfg.slow_ms;
      res.set_content_provider(
          b->size(), type, [b, piece, pause](size_t offset, size_t length, httplib::DataSink& sink) {
            // There is no pause before the first piece, so the first bytes go out at once; each
            // later piece of at most piece bytes waits slow_ms.
            if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            return sink.write(b->data() + offset, length < piece ? length : piece);
          });
      return;
    }
  }
}

std::string base_of(const ServiceConfig& cfg, const httplib::Request& req) {
  // Without a configured base URL, links in the reply point back at whatever Host header the
  // client sent.
  if (!cfg.base_url.empty()) return cfg.base_url;
  return "http://" + req.get_header_value("Host");
}

std::string homepage(const Catalogue& cat) {
  std::string s =
      "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\">"
      "<title>Korvane Video Search</title></head>\n<body>\n<h1>Korvane Video Search</h1>\n"
      "<p>Search short clips by keyword in six formats.</p>\n<ul>\n";
  // Names and titles are escaped; the format is written as it is.
  for (const Clip& c : cat.clips)
    s += "<li><a href=\"/watch/" + html_escape(c.name) + "\">" + html_escape(c.title) + "</a> (" +
         c.format + ")</li>\n";
  s += "</ul>\n</body></html>\n";
  return s;
}

std::string watch_page(const Clip& c) {
  std::string s = "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\"><title>" +
                  html_escape(c.title) + "</title></head>\n<body>\n<h1>" + html_escape(c.title) +
                  "</h1>\n";
  if (!c.thumb_name.empty())
    s += "<p><img src=\"/thumbs/" + html_escape(c.thumb_name) + "\" alt=\"\"></p>\n";
  s += "<p>" + html_escape(c.summary) + "</p>\n<p><a href=\"/videos/" + html_escape(c.name) +
       "\">Download " + html_escape(c.name) + "</a></p>\n</body></html>\n";
  return s;
}

// A plain socket stream that hands each request's first line to the log as the library reads it.
class LoggingStream : public httplib::Stream {
 public:
  LoggingStream(int sock, RequestLog& log) : sock_(sock), log_(log) {}
  // Called before each request, so the next bytes read are scanned for that request's first line.
  void expect_request() {
    at_start_ = true;
    well_formed_ = false;
    line_.clear();
  }
  // After a request line the library refused, the rest of that request would be read as the
  // next request: the connection is closed instead.
  bool well_formed() const { return well_formed_; }
  bool is_readable() const override { return wait(POLLIN, 5000); }
  bool is_writable() const override { return wait(POLLOUT, 5000); }
  ssize_t read(char* p, size_t n) override {
    if (!wait(POLLIN, 5000)) return -1;
    ssize_t got = recv(sock_, p, n, 0);
    // Bytes are copied into line_ only while at_start_ is set, and a line split across reads
    // builds up over several calls. The first newline logs the line without its '\r' and ends the
    // scan, so headers and bodies are not logged.
    for (ssize_t i = 0; at_start_ && i < got; ++i) {
      if (p[i] == '\n') {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        log_.line(line_);
        at_start_ = false;
        size_t blanks = 0;
        for (char ch : line_) blanks += ch == ' ';
        // Exactly two blanks gives the shape "GET /path HTTP/1.1". A target with a raw blank gives
        // three, and the connection is dropped after the reply.
        well_formed_ = blanks == 2;
      } else {
        line_ += p[i];
      }
    }
    return got;
  }
  ssize_t write(const char* p, size_t n) override {
    if (!wait(POLLOUT, 5000)) return -1;
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    return send(sock_, p, n, MSG_NOSIGNAL);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
  void get_local_ip_and_port(std::string& ip, int& port) const override { ip = "127.0.0.1", port = 0; }
  socket_t socket() const override { return sock_; }

  // Waits for the socket until the time is up; false on time-out or error.
  bool wait(short events, int ms) const {
    pollfd p = {sock_, events, 0};
    // POLLNVAL means the descriptor is not open, which counts as failure even though poll
    // returned.
    return poll(&p, 1, ms) > 0 && !(p.revents & POLLNVAL);
  }

 private:
  int sock_;
  RequestLog& log_;
  bool at_start_ = false;
  bool well_formed_ = false;
  std::string line_;
};

}  // namespace

bool parse_fault(const std::string& name, Fault* out) {
  // An unknown name returns false and leaves *out as it was.
  for (size_t i = 0; i < sizeof kFaultNames / sizeof kFaultNames[0]; ++i)
    if (name == kFaultNames[i]) {
      *out = (Fault)i;
      return true;
    }
  return false;
}

const char* fault_name(Fault f) { return kFaultNames[(int)f]; }

bool RequestLog::open(const std::string& path) {
  // An empty path means no log: f_ stays null, and line() writes nothing.
  if (path.empty()) return true;
  f_ = fopen(path.c_str(), "ab");
  return f_ != nullptr;
}

void RequestLog::line(const std::string& text) {
  // The lock keeps lines from concurrent callers whole, and each line is flushed so the log is
  // current while the service runs.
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
  LoggingStream stream(sock, log_);
  bool ok = true;
  // A connection serves at most keep_alive_max_count_ requests, and no more once the server is
  // stopping.
  for (size_t left = keep_alive_max_count_; ok && left > 0 && is_running(); --left) {
    // Wait for the next request in short steps, so stop() is not held up by an idle client.
    bool readable = false;
    // With a 5-second keep-alive timeout this is up to 50 waits of 100 ms each, with is_running()
    // checked between them.
    for (int waited = 0; !readable && waited < (int)keep_alive_timeout_sec_ * 1000 && is_running(); waited += 100)
      readable = stream.wait(POLLIN, 100);
    if (!readable) break;
    stream.expect_request();
    bool closed = false;
    // left == 1 tells the library this is the last request, so the reply closes the connection.
    ok = process_request(stream, left == 1, closed, [](httplib::Request&) {});
    if (closed || !stream.well_formed()) break;
  }
  // This override owns the whole connection, so the socket is shut down and closed here on every
  // way out of the loop.
  shutdown(sock, SHUT_RDWR);
  close(sock);
  return ok;
}

ServiceServer::ServiceServer(const Catalogue& cat, ServiceConfig& cfg, RequestLog& log) : log_(log) {
  httplib::Server& server = *this;
  // The library's default shares the port with any other process that asks (SO_REUSEPORT): a
  // second service on a taken port would then get part of the first one's requests. Refuse it.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.Get(kSearchPath, [&cat, &cfg](const httplib::Request& req, httplib::Response& res) {
    size_t q = req.target.find('?');
    // The raw target is parsed here instead of the library's params, so the decoding follows
    // search.h's rules.
    SearchRequest r = parse_search_request(q == std::string::npos ? "" : req.target.substr(q + 1));
    // An appid that is missing, or different from the configured one, gets a 403 with an XML
    // error, and no search is run.
    if (!r.has_appid || r.appid != cfg.appid) {
      res.status = 403;
      res.set_content(error_reply(r.has_appid ? "Invalid appid" : "Missing appid"), "text/xml");
      return;
    }
    size_t total = 0;
    std::vector<const Clip*> hits = run_search(cat, r, &total);
    // Loaded once per request, so a change made through the control route applies to the next
    // search, not to one already being sent.
    Fault fault = cfg.fault.load();
    std::string body =
        build_reply(hits, total, base_of(cfg, req), fault == Fault::large ? cfg.large_bytes : 0);
    send_body(res, body, "text/xml; charset=windows-1252", fault, cfg);
  });

  server.Get("/videos/(.+)", [&cat, &cfg](const httplib::Request& req, httplib::Response& res) {
    // An unknown name and a file that cannot be opened both give an empty 404.
    const Clip* c = cat.find_video(req.matches[1]);
    bool ok = false;
    std::string body = c ? read_whole(c->path, &ok) : std::string();
    if (!ok) {
      res.status = 404;
      return;
    }
    // Media use media_fault, which is set apart from the search's fault.
    send_body(res, body, format_info(c->format)->mime, cfg.media_fault.load(), cfg);
  });

  server.Get("/thumbs/(.+)", [&cat, &cfg](const httplib::Request& req, httplib::Response& res) {
    const Clip* c = cat.find_thumb(req.matches[1]);
    bool ok = false;
    std::string body = c ? read_whole(c->thumb_path, &ok) : std::string();
    if (!ok) {
      res.status = 404;
      return;
    }
    send_body(res, body, "image/jpeg", cfg.media_fault.load(), cfg);
  });

  server.Get("/watch/(.+)", [&cat](const httplib::Request& req, httplib::Response& res) {
    const Clip* c = cat.find_video(req.matches[1]);
    if (!c) {
      res.status = 404;
      return;
    }
    res.set_content(watch_page(*c), "text/html; charset=windows-1252");
  });

  server.Get("/", [&cat](const httplib::Request&, httplib::Response& res) {
    res.set_content(homepage(cat), "text/html; charset=windows-1252");
  });

  // The control route is registered only if cfg.control is set at construction time; setting it
  // later adds nothing.
  if (cfg.control) {
    server.Get("/control/fault", [&cfg](const httplib::Request& req, httplib::Response& res) {
      Fault f;
      if (req.has_param("search")) {
        // A bad name stops the request with 400 before the later parameters are read. A search
        // fault already set by the same request stays set.
        if (!parse_fault(req.get_param_value("search"), &f)) return void(res.status = 400);
        cfg.fault = f;
      }
      if (req.has_param("media")) {
        if (!parse_fault(req.get_param_value("media"), &f)) return void(res.status = 400);
        cfg.media_fault = f;
      }
      if (req.has_param("cut_at")) {
        char* end = nullptr;
        std::string v = req.get_param_value("cut_at");
        unsigned long long n = strtoull(v.c_str(), &end, 10);
        // Checking end refuses "12x", and an empty value is refused because strtoull would read it
        // as 0.
        if (v.empty() || *end) return void(res.status = 400);
        cfg.cut_at = (size_t)n;
      }
      res.set_content(std::string("search=") + fault_name(cfg.fault) +
                          " media=" + fault_name(cfg.media_fault) + "\n",
                      "text/plain");
    });
  }
}
