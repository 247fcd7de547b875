// The service over real HTTP: a server in this process, raw requests through a socket, so the
// bytes on the wire are exactly what the test wrote and what the service sent.
#include "server.h"

#include "clips.h"
#include "fixture_index.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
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
    log_path = ::testing::TempDir() + "kvs_service_test_" + std::to_string(getpid()) + ".log";
    remove(log_path.c_str());
    ASSERT_TRUE(log.open(log_path));
    server = std::make_unique<ServiceServer>(*store, cfg, log);
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    cfg.base_url = "http://127.0.0.1:" + std::to_string(port);
    thread = std::thread([this] { server->listen_after_bind(); });
    // stop() before the loop runs would be lost, and the join would wait for ever.
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    remove(log_path.c_str());
    FixtureIndex::TearDown();
  }

  // Sends the bytes on a fresh connection (from the loopback address `source`, when given) and
  // returns all that comes back until it closes.
  std::string exchange(const std::string& bytes, const char* source = nullptr) {
    std::string all;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {}, from = {};
    a.sin_family = from.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (source) inet_pton(AF_INET, source, &from.sin_addr);
    if ((!source || bind(s, (sockaddr*)&from, sizeof from) == 0) && connect(s, (sockaddr*)&a, sizeof a) == 0) {
      send(s, bytes.data(), bytes.size(), 0);
      char buf[65536];
      ssize_t n;
      while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, (size_t)n);
    }
    close(s);
    return all;
  }

  Reply get(const std::string& target, const std::string& headers = "") {
    Reply r;
    std::string all = exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                               "Connection: close\r\n\r\n");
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

  std::string read_log() {
    std::string out;
    FILE* f = fopen(log_path.c_str(), "rb");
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

  ServiceConfig cfg;
  RequestLog log;
  std::string log_path;
  std::unique_ptr<ServiceServer> server;
  int port = 0;
  std::thread thread;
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
  // A raw blank is refused by the HTTP library; its line is logged all the same.
  EXPECT_EQ(get("/VideoSearchService/V1/videoSearch?query=a b").status, 400);
  EXPECT_EQ(read_log(), "GET " + a + " HTTP/1.1\nGET " + b + " HTTP/1.1\nGET /thumbs/none.jpg HTTP/1.1\n"
                        "GET /VideoSearchService/V1/videoSearch?query=a b HTTP/1.1\n");
}

TEST_F(Service, PipelinedRequestsOnOneConnectionAreAllAnswered) {
  // Sent in one piece: the second request arrives with the first one's bytes.
  std::string two = "GET /thumbs/cats-and-dogs.jpg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                    "GET /videos/cats-and-dogs.mpeg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string all = exchange(two);
  EXPECT_EQ(count(all, "HTTP/1.1 200 OK\r\n"), 2u);
  EXPECT_NE(all.find("Content-Type: image/jpeg"), std::string::npos);
  EXPECT_NE(all.find("KVS fixture clip cats-and-dogs.mpeg"), std::string::npos);
  EXPECT_EQ(read_log(), "GET /thumbs/cats-and-dogs.jpg HTTP/1.1\nGET /videos/cats-and-dogs.mpeg HTTP/1.1\n");
}

TEST_F(Service, ASecondServiceCannotTakeTheSamePort) {
  ServiceServer second(*store, cfg, log);
  EXPECT_FALSE(second.bind_to_port("127.0.0.1", port));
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
      {"bytes=0-1,5-6", 200, "", 0, 293},  // several ranges: the whole clip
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

}  // namespace
