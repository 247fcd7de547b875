#include "routes.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "homepage.h"
#include "reply.h"
#include "request.h"

namespace {

const char kUnavailablePage[] =
    "<html><head><title>503 Service Unavailable</title></head>\n"
    "<body><h1>Service Unavailable</h1><p>The video index cannot be reached. Please try again later.</p>"
    "</body></html>\n";

// The name a /videos/, /thumbs/ or /watch/ request asks for, from the raw request path: decoded
// and encoded again, so "%2F" and "/" or "%41" and "A" ask for the same name; "..", an absolute
// path or any other spelling of a file that is not indexed finds nothing.
std::string requested_name(const std::string& path, size_t prefix) {
  return path.size() > prefix ? encode_url_path(percent_decode(path.substr(prefix))) : std::string();
}

// Opens a clip's file when it is a regular file that really lies inside its indexed folder (a
// link swapped in after indexing, leading elsewhere, is refused); -1 otherwise. O_NONBLOCK: a
// FIFO or a device put in a clip's place must not hold the worker in open(); it is refused.
int open_inside(const Clip& c, uint64_t* size) {
  int fd = open(c.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

Answer text(int status, const std::string& body, const char* type) {
  Answer a;
  a.status = status;
  a.body = body;
  a.type = type;
  return a;
}

Answer not_found() { return text(404, "Not Found\n", "text/plain"); }

Answer unavailable(const std::string& error) {
  // The index is out of reach (its database stopped or cut off): unavailable for now, and
  // answered again as soon as it is back.
  fprintf(stderr, "kvs-service: %s\n", error.c_str());
  Answer a = text(503, kUnavailablePage, "text/html");
  a.headers.emplace_back("Retry-After", "5");
  return a;
}

Answer search(VideoStore& store, const ServiceConfig& cfg, const std::string& query, const std::string& base) {
  SearchRequest r = parse_search_request(query);
  if (!r.has_appid || r.appid != cfg.appid)
    return text(403, error_reply(r.has_appid ? "Invalid appid" : "Missing appid"), "text/xml");
  r.query = bounded_query(r.query);
  SearchResult found;
  std::string error;
  if (!run_search(store, r, &found, &error)) return unavailable(error);
  std::vector<const Clip*> hits;
  for (const Clip& c : found.hits) hits.push_back(&c);
  return text(200, build_reply(hits, found.total, base), "text/xml; charset=windows-1252");
}

// Clips stream from the file and answer range requests (a player seeking, a download going on
// where it stopped).
Answer clip(VideoStore& store, const std::string& name, const std::string& range) {
  Clip c;
  uint64_t size = 0;
  int fd = store.find_video(name, &c) ? open_inside(c, &size) : -1;
  if (fd < 0) return not_found();
  Answer a;
  const FormatInfo* info = format_info(c.format);
  a.type = info ? info->mime : "application/octet-stream";
  a.headers.emplace_back("Accept-Ranges", "bytes");
  uint64_t from = 0, length = size;
  int cut = byte_range(range, size, &from, &length);
  if (cut < 0) {
    close(fd);
    Answer refused = text(416, "", "text/plain");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  if (cut > 0) {
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                std::to_string(from + length - 1) + "/" + std::to_string(size));
  }
  a.fd = fd;
  a.from = from;
  a.length = length;
  return a;
}

// For a load balancer or a monitor: whether this instance can answer from its index.
Answer health(VideoStore& store) {
  size_t videos = 0;
  uint64_t generation = 0;
  std::string error;
  if (!store.status(&videos, &generation, &error)) return unavailable(error);
  return text(200, "ok videos=" + std::to_string(videos) + " generation=" + std::to_string(generation) + "\n",
              "text/plain");
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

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

bool costly_request(const RouteRequest& req) {
  size_t q = req.target.find('?');
  if (q == std::string::npos) return false;
  std::string path = percent_decode(req.target.substr(0, q)), words;
  if (path == kSearchPath) {
    words = parse_search_request(req.target.substr(q + 1)).query;
  } else if (path == "/") {
    for (const auto& [key, value] : query_params(req.target.substr(q + 1)))
      if (key == "q") {
        words = value;
        break;
      }
  }
  std::vector<std::string> list = query_words(bounded_query(words));
  if (list.size() > kCheapWords) return true;
  for (const std::string& w : list)
    if (w.size() < kCheapPrefix) return true;
  return false;
}

Answer answer_request(VideoStore& store, const ServiceConfig& cfg, const RouteRequest& req) {
  size_t q = req.target.find('?');
  std::string raw_path = req.target.substr(0, q);
  std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  std::string path = percent_decode(raw_path);
  if (path == kSearchPath) return search(store, cfg, query, req.base);
  if (starts_with(path, "/videos/")) return clip(store, requested_name(raw_path, 8), req.range);
  if (starts_with(path, "/thumbs/")) {
    std::string jpeg;
    if (!store.find_thumb(requested_name(raw_path, 8), &jpeg)) return not_found();
    return text(200, jpeg, "image/jpeg");
  }
  if (starts_with(path, "/watch/")) {
    Clip c;
    if (!store.find_video(requested_name(raw_path, 7), &c)) return not_found();
    return text(200, watch_page(c), "text/html; charset=windows-1252");
  }
  if (path == "/health") return health(store);
  if (path == "/") return text(200, homepage(store, query_params(query)), "text/html; charset=windows-1252");
  return not_found();
}
