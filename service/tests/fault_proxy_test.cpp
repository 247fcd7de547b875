// The fault proxy in front of a real kvs-service process, both started as the tests' helper
// starts them, and raw requests through a socket: what each fault mode does to the replies a
// client receives, and that everything else reaches the service and comes back unchanged. Also
// that the product's own help offers none of this test machinery.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture_index.h"
#include "reply_files.h"
#include "server.h"

namespace {

const std::string kSearch = std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&query=";

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A program started with its output in a file; ended with SIGTERM when the test is done with it.
class Process {
 public:
  Process(const char* bin, std::vector<std::string> args) : out_(temp_path("out")) {
    pid_ = fork();
    if (pid_ == 0) {
      if (!freopen(out_.c_str(), "w", stdout)) _exit(127);
      dup2(fileno(stdout), 2);
      std::vector<char*> argv{const_cast<char*>(bin)};
      for (std::string& a : args) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      execv(bin, argv.data());
      _exit(127);
    }
  }
  ~Process() {
    if (code_ == kRunning) kill(pid_, SIGTERM), wait_exit(10000);
    remove(out_.c_str());
  }
  static constexpr int kRunning = -1000;
  // The exit code, or kRunning when it has not ended within `ms`.
  int wait_exit(int ms) {
    for (int waited = 0; code_ == kRunning && waited <= ms; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return code_;
  }
  std::string output() const { return read_all(out_); }

 private:
  pid_t pid_ = -1;
  int code_ = kRunning;
  std::string out_;
};

// The port a program writes into its port file once it listens; 0 when it does not within 10 s.
int port_from(const std::string& file) {
  for (int i = 0; i < 1000; ++i) {
    std::string p = read_all(file);
    if (!p.empty()) return atoi(p.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

struct Reply {
  int status = 0;
  std::string head, body;
  long content_length = -1;
};

// Sends the bytes on a fresh connection and returns all that comes back until it closes.
std::string send_and_read(int port, const std::string& bytes) {
  std::string all;
  int s = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv = {30, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&a, sizeof a) == 0) {
    send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buf[65536];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, (size_t)n);
  }
  close(s);
  return all;
}

Reply get(int port, const std::string& target, const std::string& method = "GET",
          const std::string& headers = "") {
  Reply r;
  std::string all = send_and_read(
      port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n");
  size_t end = all.find("\r\n\r\n");
  if (all.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return r;
  r.status = atoi(all.c_str() + 9);
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  size_t cl = r.head.find("Content-Length: ");
  if (cl != std::string::npos) r.content_length = atol(r.head.c_str() + cl + 16);
  return r;
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// One kvs-service on the fixture catalogue for every test; each test puts a proxy of its own in
// front of it.
class FaultProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    db_ = temp_path("proxied") + ".db";
    log_ = temp_path("requests") + ".log";
    Process import(KVS_CATALOGUE_IMPORT, {"--db", db_, KVS_SERVICE_FIXTURES});
    ASSERT_EQ(import.wait_exit(60000), 0) << import.output();
    std::string port_file = temp_path("service_port");
    server_ = new Process(KVS_SERVICE_BIN,
                          {"serve", "--db", db_, "--port", "0", "--port-file", port_file, "--log", log_});
    server_port_ = port_from(port_file);
    remove(port_file.c_str());
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    remove_index(db_);
    remove(log_.c_str());
  }
  void SetUp() override { ASSERT_GT(server_port_, 0) << (server_ ? server_->output() : ""); }

  // Starts the proxy with these options; its port, 0 when it did not start.
  int start_proxy(std::vector<std::string> options) {
    std::string port_file = temp_path("proxy_port");
    options.insert(options.end(), {"--server", "127.0.0.1:" + std::to_string(server_port_), "--port", "0",
                                   "--port-file", port_file});
    proxy_ = std::make_unique<Process>(KVS_FAULT_PROXY, options);
    int port = port_from(port_file);
    remove(port_file.c_str());
    EXPECT_GT(port, 0) << proxy_->output();
    return port;
  }
  // The service's own answer, straight from it.
  static Reply direct(const std::string& target, const std::string& headers = "") {
    return get(server_port_, target, "GET", headers);
  }
  static std::string last_logged() {
    std::string log = read_all(log_);
    if (log.empty()) return log;
    log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }

  static std::string db_, log_;
  static Process* server_;
  static int server_port_;
  std::unique_ptr<Process> proxy_;
};
std::string FaultProxy::db_, FaultProxy::log_;
Process* FaultProxy::server_ = nullptr;
int FaultProxy::server_port_ = 0;

TEST_F(FaultProxy, SearchRepliesInEachModeSwitchedAtRunTime) {
  int port = start_proxy({"--control", "--slow-ms", "1", "--slow-piece", "1000"});
  const std::string sample = kSearch + "sample&results=50";
  Reply normal = direct(sample);
  ASSERT_EQ(normal.status, 200);
  ASSERT_GT(normal.body.size(), 2048u);
  size_t first_end = normal.body.find("</Result>") + 9;
  auto set = [&](const std::string& query) { return get(port, "/control/fault?" + query).body; };

  struct Case {
    const char* mode;
    int status;
    std::string body;  // empty: checked below
  } cases[] = {
      {"none", 200, normal.body},
      {"slow", 200, normal.body},
      {"http500", 500, ""},
      {"cut", 200, normal.body.substr(0, normal.body.size() / 2)},
      {"zero", 200, normal.body.substr(0, first_end) + std::string(1, '\0') + normal.body.substr(first_end)},
      {"notxml", 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(set(std::string("search=") + c.mode), std::string("search=") + c.mode + " media=none\n");
    Reply r = get(port, sample);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) EXPECT_EQ(r.body, c.body);
  }
  set("search=http500");
  EXPECT_NE(get(port, sample).body.find("Internal Server Error"), std::string::npos);
  set("search=notxml");
  Reply r = get(port, sample);
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(r.body.find('<'), std::string::npos);

  // A cut announces the whole body and closes after part of it; cut_at moves the cut.
  set("search=cut&cut_at=100");
  r = get(port, sample);
  EXPECT_EQ(r.content_length, (long)normal.body.size());
  EXPECT_EQ(r.body, normal.body.substr(0, 100));

  // Large: padded past the size asked for, still well-formed, the same hits in the same order,
  // spread so the last hit lies far into the body.
  set("search=large");
  r = get(port, sample);
  EXPECT_GE(r.body.size(), 100000u);
  bool parsed = false;
  EXPECT_EQ(kvs_reply_files::files_of(r.body, &parsed), kvs_reply_files::files_of(normal.body));
  EXPECT_TRUE(parsed);
  EXPECT_GT(r.body.rfind("<ClickUrl>"), 90000u);

  // Refusals pass whatever the mode; a mode the proxy does not know changes nothing.
  set("search=http500");
  EXPECT_EQ(get(port, "/VideoSearchService/V1/videoSearch?appid=wrong&query=sample").status, 403);
  EXPECT_EQ(get(port, "/control/fault?search=boom").status, 400);
  EXPECT_EQ(set("media=cut"), "search=http500 media=cut\n");
}

TEST_F(FaultProxy, StartupModesSpoilOnlyTheirOwnReplies) {
  int port = start_proxy({"--fault", "zero", "--zero-at", "5", "--media-fault", "cut", "--cut-at", "10"});
  Reply normal = direct(kSearch + "harbour&results=50");
  Reply r = get(port, kSearch + "harbour&results=50");
  EXPECT_EQ(r.body, normal.body.substr(0, 5) + std::string(1, '\0') + normal.body.substr(5));

  // A spoilt clip is the whole clip spoilt, whatever range was asked for.
  for (const char* target : {"/thumbs/cats-and-dogs.jpg", "/videos/cats-and-dogs.mpeg"}) {
    SCOPED_TRACE(target);
    Reply whole = direct(target);
    ASSERT_EQ(whole.status, 200);
    r = get(port, target, "GET", "Range: bytes=20-\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_length, (long)whole.body.size());
    EXPECT_EQ(r.body, whole.body.substr(0, 10));
  }
  // Neither a search nor a clip: untouched. Without --control the switch is the service's (none).
  EXPECT_EQ(get(port, "/watch/cats-and-dogs.mpeg").body, direct("/watch/cats-and-dogs.mpeg").body);
  EXPECT_EQ(get(port, "/videos/no-such-clip.avi").status, 404);
  EXPECT_EQ(get(port, "/control/fault?search=none").status, 404);
}

TEST_F(FaultProxy, PassesRequestsOnAsTheyCame) {
  int port = start_proxy({});
  // The request line reaches the service byte for byte: what the client typed, escapes and all.
  for (std::string words : {"M\xfcnchen", "c%2B%2B", "tom+%26+jerry", "harbour#part"}) {
    SCOPED_TRACE(words);
    std::string target = kSearch + words + "&results=50";
    Reply r = get(port, target);
    EXPECT_EQ(last_logged(), "GET " + target + " HTTP/1.1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, direct(target).body);
  }
  EXPECT_EQ(get(port, "/VideoSearchService/V1/videoSearch?appid=wrong&query=x").status, 403);

  // Ranges and HEAD as the service answers them.
  const std::string clip = "/videos/cats-and-dogs.mpeg";
  Reply whole = direct(clip);
  Reply r = get(port, clip, "GET", "Range: bytes=10-19\r\n");
  EXPECT_EQ(r.status, 206);
  EXPECT_NE(r.head.find("Content-Range: bytes 10-19/293\r\n"), std::string::npos) << r.head;
  EXPECT_EQ(r.body, whole.body.substr(10, 10));
  r = get(port, clip, "HEAD");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_length, 293);
  EXPECT_EQ(r.body, "");

  // The client's connection is kept alive: two requests on one connection, two replies.
  std::string both = send_and_read(port, "GET " + clip + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + "GET " + clip +
                                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(count(both, "HTTP/1.1 200"), 2u);
  EXPECT_EQ(count(both, whole.body), 2u);
}

TEST_F(FaultProxy, VanishEndsTheProxyMidReply) {
  int port = start_proxy({"--fault", "vanish", "--cut-at", "50"});
  Reply normal = direct(kSearch + "sample&results=50");
  Reply r = get(port, kSearch + "sample&results=50");
  EXPECT_EQ(r.content_length, (long)normal.body.size());
  EXPECT_EQ(r.body, normal.body.substr(0, 50));
  EXPECT_EQ(proxy_->wait_exit(10000), 0);
  EXPECT_EQ(send_and_read(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
  EXPECT_EQ(direct(kSearch + "sample&results=50").body, normal.body);
}

// An operator's kvs-service knows nothing of faults or catalogues.
TEST(KvsService, HelpAndOptionsCarryNoTestMachinery) {
  Process help(KVS_SERVICE_BIN, {"--help"});
  ASSERT_EQ(help.wait_exit(10000), 0);
  std::string text = help.output();
  EXPECT_NE(text.find("kvs-service serve --db DB"), std::string::npos) << text;
  for (const char* word :
       {"--fault", "--media-fault", "--cut-at", "--zero-at", "--large-bytes", "--slow", "--control", "catalogue"})
    EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;

  std::string dir = temp_path("empty");
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"index", "--db", dir + ".db", "--catalogue", KVS_SERVICE_FIXTURES},
                                             {"serve", "--db", dir + ".db", "--port", "0", "--fault", "cut"},
                                             {"serve", "--db", dir + ".db", "--port", "0", "--control"}}) {
    Process p(KVS_SERVICE_BIN, args);
    EXPECT_EQ(p.wait_exit(10000), 2) << args[0] << " " << args[args.size() - 2] << ": " << p.output();
    EXPECT_NE(p.output().find("bad option"), std::string::npos) << p.output();
  }
  remove_index(dir + ".db");
}

}  // namespace
