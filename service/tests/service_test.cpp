// The service over real HTTP: a server in this process, raw requests through a socket, so the
// bytes on the wire are exactly what the test wrote and what the service sent.
#include "server.h"

#include "clips.h"
#include "fixture_index.h"
#include "request.h"
#include "routes.h"

#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <thread>

namespace {

const std::string kAppid = kDefaultAppid;

struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  long content_length = -1;
};

class Service : public FixtureIndex {
 protected:
  // The index the service answers from: the fixture catalogue's unless a test says otherwise.
  virtual void open_store() { FixtureIndex::SetUp(); }
  void SetUp() override {
    open_store();
    if (!store) return;
    log_path = temp_path("requests") + ".log";
    access_path = temp_path("access") + ".log";
    ASSERT_TRUE(log.open(log_path) && access.open(access_path));
    start("127.0.0.1");
  }
  void start(const char* host) {
    server = std::make_unique<ServiceServer>(*store, cfg, Logs{&log, &access});
    std::string error;
    port = server->start(host, 0, &error);
    ASSERT_GT(port, 0) << error;
  }
  void TearDown() override {
    server.reset();
    remove(log_path.c_str());
    remove(access_path.c_str());
    FixtureIndex::TearDown();
  }

  // A connection to the service (from the loopback address `source`, when given); -1 when none.
  // Every wait on it is bounded: a service that never answers fails the test instead of
  // holding it.
  int connect_to(const char* source = nullptr) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit = {kWaitSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a = {}, from = {};
    a.sin_family = from.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source) inet_pton(AF_INET, source, &from.sin_addr);
    if ((source && bind(s, (sockaddr*)&from, sizeof from) != 0) || connect(s, (sockaddr*)&a, sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // Sends the bytes on a fresh connection and returns all that comes back until it closes
  // ("<timeout>" appended when it stays open).
  std::string exchange(const std::string& bytes, const char* source = nullptr) {
    std::string all;
    int s = connect_to(source);
    if (s < 0) return all;
    send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[65536];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, (size_t)n);
    if (n < 0) all += "<timeout>";
    close(s);
    return all;
  }

  Reply get(const std::string& target, const std::string& headers = "") {
    return parse(exchange("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + headers +
                          "Connection: close\r\n\r\n"));
  }

  static Reply parse(const std::string& all) {
    Reply r;
    size_t end = all.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.head = all.substr(0, end + 2);  // each header line ends in CRLF
    r.body = all.substr(end + 4);
    sscanf(r.head.c_str(), "HTTP/1.1 %d", &r.status);
    size_t cl = r.head.find("Content-Length: ");
    if (cl != std::string::npos) r.content_length = atol(r.head.c_str() + cl + 16);
    return r;
  }

  std::string search(const std::string& rest) {
    return std::string(kSearchPath) + "?appid=" + kAppid + "&query=" + rest;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  std::string read_log(const std::string& path = "") {
    std::string out;
    FILE* f = fopen((path.empty() ? log_path : path).c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

  static size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
  }

  static constexpr int kWaitSeconds = 30;  // longer than a head may take (20 s)
  ServiceConfig cfg;
  LogFile log, access;
  std::string log_path, access_path;
  std::unique_ptr<ServiceServer> server;
  int port = 0;
};

TEST_F(Service, WrongOrMissingAppidIsForbidden) {
  for (std::string target :
       {std::string(kSearchPath) + "?query=harbour&results=50",
        std::string(kSearchPath) + "?appid=" + kAppid.substr(0, 63) + "&query=harbour",
        std::string(kSearchPath) + "?appid=r7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-&query=harbour"}) {
    Reply r = get(target);
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_NE(r.body.find("<Error>"), std::string::npos);
    EXPECT_EQ(r.body.find("ClickUrl"), std::string::npos);
  }
  cfg.appid = "other";
  EXPECT_EQ(get(search("harbour")).status, 403);
  EXPECT_EQ(get(std::string(kSearchPath) + "?appid=other&query=harbour").status, 200);
}

TEST_F(Service, SearchAnswersWithTheMatchingHits) {
  Reply r = get(search("harbour&results=50&format=avi&format=mpeg"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.head.find("Content-Type: text/xml"), std::string::npos);
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(r.body.find("<ClickUrl>" + base + "/videos/harbour-evening.avi</ClickUrl>"), std::string::npos);
  EXPECT_NE(r.body.find("<ClickUrl>" + base + "/videos/harbour-cranes.mpg</ClickUrl>"), std::string::npos);
  EXPECT_EQ(count(r.body, "<ClickUrl>"), 2u);
  EXPECT_EQ(count(get(search("sample&results=50")).body, "<ClickUrl>"), 50u);
  EXPECT_EQ(count(get(search("nothing-like-this&results=50")).body, "<ClickUrl>"), 0u);
}

TEST_F(Service, ServesClipsThumbnailsPagesAndTheHomepage) {
  Reply v = get("/videos/cats-and-dogs.mpeg");
  EXPECT_EQ(v.status, 200);
  EXPECT_NE(v.head.find("Content-Type: video/mpeg"), std::string::npos);
  EXPECT_EQ(v.body.substr(0, 36), "KVS fixture clip cats-and-dogs.mpeg\r");
  EXPECT_EQ(v.body.size(), 256u + 37u);
  Reply t = get("/thumbs/cats-and-dogs.jpg");
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body.substr(0, 2), "\xff\xd8");
  EXPECT_EQ(get("/videos/nothing.avi").status, 404);
  EXPECT_EQ(get("/videos/..%2fcatalogue.txt").status, 404);
  EXPECT_EQ(get("/thumbs/harbour-cranes.mpg").status, 404);
  EXPECT_NE(get("/").body.find("Korvane Video Search"), std::string::npos);
  EXPECT_NE(get("/watch/radio-news.rm").body.find("Radio news &lt;live&gt;"), std::string::npos);
}

TEST_F(Service, LogsEveryRequestLineAsReceived) {
  std::string a = search("cats%20dogs&results=50&format=flash&format=quicktime");
  std::string b = std::string(kSearchPath) + "?appid=wrong&query=M\xfcnchen+%zz#x";
  get(a);
  get(b);
  get("/thumbs/none.jpg");
  // A raw blank stays in the line as it came (this request has no appid: refused).
  EXPECT_EQ(get("/VideoSearchService/V1/videoSearch?query=a b").status, 403);
  EXPECT_EQ(read_log(), "GET " + a + " HTTP/1.1\nGET " + b + " HTTP/1.1\nGET /thumbs/none.jpg HTTP/1.1\n"
                        "GET /VideoSearchService/V1/videoSearch?query=a b HTTP/1.1\n");
}

TEST_F(Service, PipelinedRequestsOnOneConnectionAreAllAnsweredInOrder) {
  // Sent in one piece: each request arrives with the ones before it.
  const char* targets[] = {"/thumbs/cats-and-dogs.jpg", "/videos/cats-and-dogs.mpeg", "/nothing", "/health",
                           "/watch/radio-news.rm", "/videos/rain-window.mov", "/", "/thumbs/none.jpg"};
  const char* answers[] = {"Content-Type: image/jpeg", "KVS fixture clip cats-and-dogs.mpeg", "HTTP/1.1 404",
                           "ok videos=", "Radio news &lt;live&gt;", "KVS fixture clip rain-window.mov",
                           "Korvane Video Search", "HTTP/1.1 404"};
  std::string all, expected_log;
  for (const char* t : targets) {
    all += std::string("GET ") + t + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    expected_log += std::string("GET ") + t + " HTTP/1.1\n";
  }
  std::string replies = exchange(all + "GET /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  size_t at = 0;
  for (size_t i = 0; i < 8; ++i) {
    size_t found = replies.find(answers[i], at);
    ASSERT_NE(found, std::string::npos) << "reply " << i << " missing or out of order:\n" << replies;
    at = found;
  }
  EXPECT_EQ(count(replies, "HTTP/1.1 "), 9u);
  EXPECT_EQ(read_log(), expected_log + "GET /health HTTP/1.1\n");
}

TEST_F(Service, ASecondServiceCannotTakeTheSamePort) {
  ServiceServer second(*store, cfg);
  std::string error;
  EXPECT_EQ(second.start("127.0.0.1", port, &error), -1);
  EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

TEST_F(Service, ClipsAnswerRangeRequests) {
  std::string whole = get("/videos/cats-and-dogs.mpeg").body;
  ASSERT_EQ(whole.size(), 293u);
  struct Case {
    const char* range;
    int status;
    const char* content_range;  // empty: none
    size_t from, length;
  } cases[] = {
      {"bytes=0-9", 206, "bytes 0-9/293", 0, 10},
      {"bytes=100-", 206, "bytes 100-292/293", 100, 193},
      {"bytes=-3", 206, "bytes 290-292/293", 290, 3},
      {"bytes=290-1000", 206, "bytes 290-292/293", 290, 3},
      {"bytes=293-", 416, "bytes */293", 0, 0},
      // Several ranges, or a range this service does not cut: the whole clip.
      {"bytes=0-1,5-6", 200, "", 0, 293},  {"bytes=5-3", 200, "", 0, 293},
      {"BYTES=0-9", 200, "", 0, 293},      {"bytes=0-99999999999999999999", 200, "", 0, 293},
      {"items=0-5", 200, "", 0, 293},      {"bytes=abc", 200, "", 0, 293},
  };
  for (const Case& c : cases) {
    Reply r = get("/videos/cats-and-dogs.mpeg", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.head.find("Content-Range: ") != std::string::npos, *c.content_range != 0) << c.range;
    if (*c.content_range)
      EXPECT_NE(r.head.find(std::string("Content-Range: ") + c.content_range + "\r\n"), std::string::npos) << c.range;
    if (c.status == 416) continue;
    EXPECT_NE(r.head.find("Content-Type: video/mpeg"), std::string::npos) << c.range;
    EXPECT_EQ(r.body, whole.substr(c.from, c.length)) << c.range;
  }
  EXPECT_NE(get("/videos/cats-and-dogs.mpeg").head.find("Accept-Ranges: bytes"), std::string::npos);
  // Only clips are cut: every other route answers in full whatever the Range says.
  for (const std::string& target : {search("harbour"), std::string("/"), std::string("/thumbs/cats-and-dogs.jpg"),
                                    std::string("/watch/radio-news.rm"), std::string("/health")}) {
    for (const char* range : {"bytes=5-3", "bytes=0-9", "items=0-5"}) {
      Reply r = get(target, std::string("Range: ") + range + "\r\n");
      EXPECT_EQ(r.status, 200) << target << " " << range;
      EXPECT_EQ(r.head.find("Content-Range"), std::string::npos) << target << " " << range;
      EXPECT_EQ((long)r.body.size(), r.content_length) << target << " " << range;
    }
  }
}

TEST_F(Service, ContentTypePerFormat) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"harbour-evening.avi", "video/x-msvideo"},   {"mountain-railway.flv", "video/x-flv"},
      {"cats-and-dogs.mpeg", "video/mpeg"},         {"stadtrundfahrt.wmv", "video/x-ms-wmv"},
      {"rain-window.mov", "video/quicktime"},       {"radio-news.rm", "application/vnd.rn-realmedia"},
  };
  for (const Case& c : cases)
    EXPECT_NE(get(std::string("/videos/") + c.name).head.find(std::string("Content-Type: ") + c.type + "\r\n"),
              std::string::npos) << c.name;
}

// A folder of real clips, indexed, with a secret file beside it and links that lead to it.
class FolderService : public Service {
 protected:
  void open_store() override {
    top = temp_path("top");
    ASSERT_EQ(system(("mkdir -p '" + top + "/lib/sub'").c_str()), 0);
    ASSERT_TRUE(make_clip(top + "/lib", kLibraryClips[0]));
    ASSERT_TRUE(make_clip(top + "/lib", kLibraryClips[5]));
    ASSERT_TRUE(make_clip(top, TestClip{"secret.avi", "mpeg4", "avi", "avi", "", "64x48"}));
    ASSERT_EQ(symlink((top + "/secret.avi").c_str(), (top + "/lib/sub/leak.avi").c_str()), 0);
    ASSERT_EQ(symlink((top + "/lib/news.rm").c_str(), (top + "/lib/sub/news-link.rm").c_str()), 0);
    db = temp_path("folder") + ".db";
    {
      SqliteStore w;
      std::string error;
      IndexStats st;
      IndexOptions opt;
      opt.log = fopen("/dev/null", "w");
      ASSERT_TRUE(w.open(db, true, &error) && index_folders(w, {top + "/lib"}, opt, &st, &error)) << error;
      fclose(opt.log);
      ASSERT_EQ(st.added, 3u);  // the two clips and the link that stays inside
      ASSERT_EQ(st.skipped, 1u);
    }
    store = std::make_unique<SqliteStore>();
    std::string error;
    ASSERT_TRUE(store->open(db, false, &error)) << error;
  }
  void TearDown() override {
    Service::TearDown();
    system(("rm -rf '" + top + "'").c_str());
  }
  std::string top;
};

TEST_F(FolderService, NeverServesAFileOutsideTheIndexedFolder) {
  std::string clip = read_file(top + "/lib/news.rm");
  EXPECT_EQ(get("/videos/lib/news.rm").body, clip);
  EXPECT_EQ(get("/videos/lib/sub/news-link.rm").body, clip);
  EXPECT_EQ(get("/videos/lib%2Fnews.rm").body, clip);  // the same name, spelt otherwise
  for (const std::string& target : std::vector<std::string>{"/videos/lib/../secret.avi", "/videos/lib/%2e%2e/secret.avi",
                             "/videos/lib%2F..%2Fsecret.avi", "/videos/lib/..%2fsecret.avi",
                             "/videos/" + top + "/secret.avi", "/videos/%2F" + top.substr(1) + "/secret.avi",
                             "/videos//etc/passwd", "/videos/lib/sub/leak.avi", "/thumbs/lib/sub/leak.avi.jpg",
                             "/watch/lib/sub/leak.avi"}) {
    Reply r = get(target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find(read_file(top + "/secret.avi").substr(0, 64)), std::string::npos) << target;
  }
  // A clip swapped for a link out after it was indexed is not served either.
  ASSERT_EQ(unlink((top + "/lib/news.rm").c_str()), 0);
  ASSERT_EQ(symlink((top + "/secret.avi").c_str(), (top + "/lib/news.rm").c_str()), 0);
  EXPECT_EQ(get("/videos/lib/news.rm").status, 404);
  EXPECT_EQ(get("/videos/lib/sub/news-link.rm").status, 404);
}

TEST_F(FolderService, SearchRepliesNameFolderClipsByTheirPlace) {
  Reply r = get(search("harbour&results=50"));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_NE(r.body.find("<Title>Harbour at night</Title>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("<ClickUrl>" + base + "/videos/lib/harbour_at_night.avi</ClickUrl>"), std::string::npos);
  EXPECT_NE(r.body.find("<Url>" + base + "/thumbs/lib/harbour_at_night.avi.jpg</Url>\n<Height>90</Height>\n<Width>120</Width>"),
            std::string::npos);
  Reply t = get("/thumbs/lib/harbour_at_night.avi.jpg");
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body.substr(0, 2), "\xff\xd8");
}

TEST_F(Service, OutsideTheAllowedNetworksIsForbiddenBeforeAnyWork) {
  cfg.allow.clear();
  ASSERT_TRUE(parse_networks("127.0.0.2/32", &cfg.allow));
  const std::string request = "GET " + search("harbour") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string outside = exchange(request, "127.0.0.1");
  std::string inside = exchange(request, "127.0.0.2");
  EXPECT_EQ(outside.compare(0, 22, "HTTP/1.1 403 Forbidden"), 0) << outside;
  EXPECT_EQ(outside.find("harbour"), std::string::npos);
  EXPECT_EQ(inside.compare(0, 15, "HTTP/1.1 200 OK"), 0) << inside;
  EXPECT_NE(inside.find("harbour-cranes.mpg"), std::string::npos);
  // Only the allowed client's request was read at all.
  EXPECT_EQ(read_log(), "GET " + search("harbour") + " HTTP/1.1\n");
}

TEST_F(Service, NobodyAllowedByNameMeansThisMachineOnly) {
  const std::string request = "GET " + search("harbour") + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (const char* from : {"127.0.0.1", "127.0.0.2", "127.255.0.9"})
    EXPECT_EQ(exchange(request, from).compare(0, 15, "HTTP/1.1 200 OK"), 0) << from;
}

// The addresses in replies: what the client asked for, never the wildcard the service listens on.
class AnyAddressService : public Service {
 protected:
  void SetUp() override {
    open_store();
    if (!store) return;
    start("0.0.0.0");  // the allowed networks stay this machine's: nobody else may connect
  }
  std::string reply_to(const std::string& head) {
    return exchange("GET " + search("harbour") + " " + head + "Connection: close\r\n\r\n");
  }
};

TEST_F(AnyAddressService, RepliesCarryTheAddressTheClientAsked) {
  std::string p = std::to_string(port);
  std::string r = reply_to("HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\n");
  EXPECT_NE(r.find("<ClickUrl>http://127.0.0.2:" + p + "/videos/harbour-cranes.mpg</ClickUrl>"), std::string::npos) << r;
  EXPECT_NE(r.find("<Url>http://127.0.0.2:" + p + "/thumbs/harbour-evening.jpg</Url>"), std::string::npos) << r;
  EXPECT_NE(r.find("<Url>http://127.0.0.2:" + p + "/watch/harbour-cranes.mpg</Url>"), std::string::npos) << r;
  // No Host (HTTP/1.0): the address the client reached.
  r = reply_to("HTTP/1.0\r\n");
  EXPECT_NE(r.find("<ClickUrl>http://127.0.0.1:" + p + "/videos/harbour-cranes.mpg</ClickUrl>"), std::string::npos) << r;
  EXPECT_EQ(r.find("0.0.0.0"), std::string::npos) << r;
  // A Host that is not a name or address with a port is refused, and nothing after it is read.
  for (const std::string& bad : {"a b", "x\"><y", "evil.example/path", "h:99999", "user@h", "[::1", "h:"}) {
    r = exchange("GET " + search("harbour") + " HTTP/1.1\r\nHost: " + bad + "\r\n\r\nGET /health HTTP/1.1\r\n\r\n");
    EXPECT_EQ(r.compare(0, 12, "HTTP/1.1 400"), 0) << bad << ": " << r;
    EXPECT_EQ(count(r, "HTTP/1.1 "), 1u) << bad << ": " << r;
    EXPECT_EQ(r.find("<timeout>"), std::string::npos) << bad;
  }
  // --base-url wins over whatever the client says.
  cfg.base_url = "https://videos.example.org";
  r = reply_to("HTTP/1.1\r\nHost: 127.0.0.2:" + p + "\r\n");
  EXPECT_NE(r.find("<ClickUrl>https://videos.example.org/videos/harbour-cranes.mpg</ClickUrl>"), std::string::npos) << r;
}

TEST_F(Service, ARefusedRequestEndsItsConnection) {
  // Each refused request is followed by one that would be answered if its bytes were read as
  // the next request (smuggled behind a proxy that saw one request).
  const std::string smuggled = "GET /health HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"header line of 20 KB", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n"},
      {"head of 300 lines", "GET / HTTP/1.1\r\nHost: " + host() + "\r\n" + [] {
         std::string h;
         for (int i = 0; i < 300; ++i) h += "X-" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
         return h;
       }() + "\r\n"},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: " + host() + "\r\n\r\n"},
      {"no target", "GET  HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"},
      {"bad Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n"},
      {"garbage", std::string("\x01\x02\x03 \xff\r\n\r\n")},
      {"NUL in the target", std::string("GET /thumbs/cats-and-dogs.jpg\0/x HTTP/1.1\r\nHost: ", 49) + host() + "\r\n\r\n"},
      // A body no route takes: it is not read, so it cannot be taken for the next request.
      {"GET with a body", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 5\r\n\r\nhello"},
      {"chunked GET", "GET / HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
      {"POST", "POST / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const Case& c : cases) {
    std::string r = exchange(c.request + smuggled);
    int status = 0;
    sscanf(r.c_str(), "HTTP/1.1 %d", &status);
    EXPECT_TRUE(status >= 400 && status < 600) << c.what << ": " << r.substr(0, 200);
    EXPECT_EQ(count(r, "HTTP/1.1 "), 1u) << c.what;
    EXPECT_EQ(r.find("ok videos="), std::string::npos) << c.what;
    EXPECT_EQ(r.find("<timeout>"), std::string::npos) << c.what << ": the connection stayed open";
  }
  // A head of real size (a big cookie) is fine.
  EXPECT_EQ(get("/health", "Cookie: " + std::string(6000, 'c') + "\r\n").status, 200);
}

TEST_F(Service, OnlyGetAndHeadAreAllowed) {
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH", "FOO"}) {
    Reply r = parse(exchange(std::string(method) + " " + search("harbour") + " HTTP/1.1\r\nHost: " + host() +
                             "\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"));
    EXPECT_EQ(r.status, 405) << method;
    EXPECT_NE(r.head.find("Allow: GET, HEAD\r\n"), std::string::npos) << method;
  }
  std::string head = exchange("HEAD /videos/cats-and-dogs.mpeg HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << head;
  EXPECT_NE(head.find("Content-Length: 293\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
}

// Connections that send nothing or trickle their head, more than the old one-thread-per-
// connection server had threads: a search from another client is answered all the same, an
// idle connection is closed by the service, and so is one whose head never ends, however it
// trickles in.
TEST_F(Service, SlowClientsDoNotHoldTheService) {
  constexpr int kIdle = 40, kTrickling = 80;
  std::vector<int> idle, trickling;
  for (int i = 0; i < kIdle; ++i) idle.push_back(connect_to());
  for (int i = 0; i < kTrickling; ++i) {
    trickling.push_back(connect_to());
    send(trickling.back(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int round = 0; !done && round < 2 * kWaitSeconds; ++round) {
      for (int s : trickling) send(s, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  Reply r = get(search("harbour"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(count(r.body, "<ClickUrl>"), 2u);
  // Closed by the service: the end of the stream, or a reset for the bytes sent after it.
  auto closed = [](int s) {
    char byte;
    ssize_t n = recv(s, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  };
  EXPECT_TRUE(closed(idle[0]));
  EXPECT_TRUE(closed(trickling[0]));
  done = true;
  trickle.join();
  for (int s : idle) close(s);
  for (int s : trickling) close(s);
}

TEST_F(Service, ASearchHasBoundedWords) {
  struct Case {
    const char* query;
    const char* bounded;
  } cases[] = {
      {"cat Cat CAT dogs cat", "cat dogs"},
      {"a b c d e f g h i j k l m n o p", "a b c d e f g h i j k l m n o p"},
      {"a b c d e f g h i j k l m n o p q", ""},
      {"a b c d e f g h i j k l m n o p p P", "a b c d e f g h i j k l m n o p"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded_query(c.query), c.bounded) << c.query;
  // 16 different words that all start words of the benchmark clips still find them; a 17th
  // word makes the search find nothing instead of working through every prefix.
  std::string sixteen = "b%20be%20ben%20benc%20bench%20benchm%20benchma%20benchmar%20benchmark%20c%20cl%20cli%20clip%20s%20sa%20sam";
  EXPECT_NE(get(search(sixteen + "&results=50")).body.find("totalResultsAvailable=\"55\""), std::string::npos);
  EXPECT_NE(get(search(sixteen + "%20samp&results=50")).body.find("totalResultsAvailable=\"0\""), std::string::npos);
  // Repeats cost nothing and change nothing (as many as fit in a request's head).
  std::string repeated;
  for (int i = 0; i < 1000; ++i) repeated += "sample%20";
  Reply once = get(search("sample&results=50")), many = get(search(repeated + "&results=50"));
  EXPECT_EQ(once.status, 200);
  EXPECT_TRUE(many.body == once.body) << many.body.substr(0, 300);
}

// Costly searches go to workers of their own at a lower priority; everything else stays cheap.
TEST(Routes, CostlySearchesAreToldApart) {
  std::string search = std::string(kSearchPath) + "?appid=x&query=";
  struct Case {
    std::string target;
    bool costly;
  } cases[] = {
      {search + "harbour", false},
      {search + "old%20harbour%20train%20city", false},       // four words
      {search + "old+harbour+train+city+rain", true},         // five
      {search + "harbour%20harbour%20harbour%20harbour%20harbour%20x1", true},
      {search + "harbour%20harbour%20harbour%20harbour%20harbour", false},  // repeats count once
      {search + "ha", true},                                  // a short prefix fans out
      {"/?q=a&f=avi", true},
      {"/?q=harbour&q=a", false},                             // the homepage reads the first q
      {"/", false},
      {"/videos/a.avi?query=a", false},
      {"/%56ideoSearchService/V1/videoSearch?query=a", true}, // the path as it decodes
  };
  for (const Case& c : cases) EXPECT_EQ(costly_request(RouteRequest{c.target, "", ""}), c.costly) << c.target;
}

TEST_F(Service, HealthTellsWhetherTheIndexAnswers) {
  size_t videos = 0;
  uint64_t generation = 0;
  std::string error;
  ASSERT_TRUE(store->status(&videos, &generation, &error)) << error;
  EXPECT_EQ(videos, store->count());
  EXPECT_GT(generation, 0u);
  Reply r = get("/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok videos=" + std::to_string(videos) + " generation=" + std::to_string(generation) + "\n");
  // Another index run: the generation moves on.
  {
    SqliteStore w;
    Catalogue cat;
    ASSERT_TRUE(w.open(db, true, &error) && load_catalogue(KVS_SERVICE_FIXTURES, cat, error) &&
                import_catalogue(w, cat, &error)) << error;
  }
  EXPECT_EQ(get("/health").body, "ok videos=" + std::to_string(videos) + " generation=" + std::to_string(generation + 1) + "\n");
  // An index that cannot be read (here a file that is no database): unavailable.
  std::string garbage = temp_path("garbage") + ".db";
  FILE* f = fopen(garbage.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs(std::string(4096, 'x').c_str(), f);
  fclose(f);
  SqliteStore broken;
  broken.open(garbage, false, &error);
  ServiceServer other(broken, cfg);
  port = other.start("127.0.0.1", 0, &error);
  ASSERT_GT(port, 0) << error;
  r = get("/health");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.head.find("Retry-After: 5\r\n"), std::string::npos);
  remove(garbage.c_str());
}

TEST_F(Service, AccessLogHasOneCommonLogFormatLinePerRequest) {
  get(search("harbour"));
  get("/videos/cats-and-dogs.mpeg", "Range: bytes=0-9\r\n");
  get("/nothing?\"quoted\"\xfc");
  exchange("POST / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  exchange("HEAD /health HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  std::string log_text = read_log(access_path);
  const char* expected[] = {
      R"(GET /VideoSearchService/V1/videoSearch\?appid=[^ ]+&query=harbour HTTP/1.1" 200 \d+)",
      R"(GET /videos/cats-and-dogs.mpeg HTTP/1.1" 206 10)",
      R"(GET /nothing\?\\x22quoted\\x22\\xFC HTTP/1.1" 404 \d+)",
      R"(POST / HTTP/1.1" 405 \d+)",
      R"(HEAD /health HTTP/1.1" 200 -)",
  };
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = log_text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(log_text.substr(at, end - at));
  ASSERT_EQ(lines.size(), 5u) << log_text;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(std::string(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z]{2}/\d{4}(:\d\d){3} \+0000\] ")") +
                                                     expected[i])))
        << lines[i];
}

TEST_F(FolderService, AFifoInPlaceOfAClipIsRefusedWithoutWaiting) {
  ASSERT_EQ(unlink((top + "/lib/news.rm").c_str()), 0);
  ASSERT_EQ(mkfifo((top + "/lib/news.rm").c_str(), 0644), 0);
  // More requests than there are workers: none may hang in open().
  std::vector<std::thread> clients;
  std::atomic<int> refused{0};
  for (int i = 0; i < 40; ++i)
    clients.emplace_back([&] { refused += get("/videos/lib/news.rm").status == 404; });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(refused, 40);
  EXPECT_EQ(get("/videos/lib/sub/news-link.rm").status, 404);
  EXPECT_EQ(get(search("harbour")).status, 200);
}

}  // namespace
