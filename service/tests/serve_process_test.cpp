// The serve command as an operator runs it: a real process, its signals and its log files.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitSeconds = 30;  // every wait for the service is bounded by this
constexpr uint64_t kBigClip = 512ull << 20;

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Waits (bounded) until `done` holds; whether it did.
template <class F>
bool wait_for(F done) {
  for (auto end = Clock::now() + std::chrono::seconds(kWaitSeconds); Clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class ServeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "kvs_serve_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/lib'").c_str()), 0);
    // One clip large enough that a client that does not read holds its reply open (sparse: no disk).
    std::ofstream(dir + "/lib/catalogue.txt") << "Big clip\tbig\tavi\tbig.avi\t\n";
    { std::ofstream(dir + "/lib/big.avi"); }
    ASSERT_EQ(truncate((dir + "/lib/big.avi").c_str(), (off_t)kBigClip), 0);
    db = dir + "/index.db";
    ASSERT_EQ(system((std::string(KVS_CATALOGUE_IMPORT) + " --db '" + db + "' '" + dir +
                      "/lib' > /dev/null 2>&1").c_str()), 0);
  }
  void TearDown() override {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    system(("rm -rf '" + dir + "'").c_str());
  }

  void start() {
    std::string port_file = dir + "/port";
    pid = fork();
    if (pid == 0) {
      execl(KVS_SERVICE_BIN, KVS_SERVICE_BIN, "serve", "--db", db.c_str(), "--port", "0", "--port-file",
            port_file.c_str(), "--log", (dir + "/requests.log").c_str(), "--access-log", (dir + "/access.log").c_str(),
            (char*)nullptr);
      _exit(127);
    }
    ASSERT_TRUE(wait_for([&] { return exists(port_file); }));
    port = atoi(read_text(port_file).c_str());
    ASSERT_GT(port, 0);
  }

  // The service's exit status once it has ended (bounded wait); -1 when it did not end.
  int wait_exit() {
    int status = 0;
    bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  int connect_to() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit = {kWaitSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // A reply's head, read a byte at a time so that none of the body is taken with it.
  static std::string read_head(int s) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) head += c;
    return head;
  }

  // Reads up to `length` bytes of a body; how many came before the connection ended.
  static uint64_t read_body(int s, uint64_t length) {
    char buf[65536];
    uint64_t got = 0;
    ssize_t n;
    while (got < length && (n = recv(s, buf, std::min<uint64_t>(sizeof buf, length - got), 0)) > 0) got += (uint64_t)n;
    return got;
  }

  std::string get(const std::string& target) {
    int s = connect_to();
    if (s < 0) return "";
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", all;
    send(s, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, (size_t)n);
    close(s);
    return all;
  }

  std::string dir, db;
  pid_t pid = -1;
  int port = 0;
};

// Whatever the clients do (nothing, a head sent a line at a time, a reply not read) the service
// stops on SIGTERM with status 0: it takes no new connection, and a clip under way when the
// signal came is sent to the end.
TEST_F(ServeProcess, SigtermStopsWhateverTheClientsDo) {
  start();
  std::vector<int> idle, trickling;
  for (int i = 0; i < 100; ++i) idle.push_back(connect_to());
  for (int i = 0; i < 100; ++i) {
    trickling.push_back(connect_to());
    send(trickling.back(), "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int round = 0; !done && round < 10 * kWaitSeconds; ++round) {
      for (int s : trickling) send(s, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // A client that asks for the big clip and never reads it: its reply cannot finish.
  int stuck = connect_to();
  std::string big = "GET /videos/big.avi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(stuck, big.data(), big.size(), MSG_NOSIGNAL);
  // A client part of the way through a clip of 32 MiB when the signal comes.
  int reader = connect_to();
  std::string part = "GET /videos/big.avi HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-33554431\r\n\r\n";
  send(reader, part.data(), part.size(), MSG_NOSIGNAL);
  std::string head = read_head(reader);
  ASSERT_NE(head.find("Content-Length: 33554432\r\n"), std::string::npos) << head;

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // No new connection is taken from here on (the stuck client keeps the service running).
  EXPECT_TRUE(wait_for([&] {
    int s = connect_to();
    if (s >= 0) close(s);
    return s < 0;
  }));
  EXPECT_EQ(read_body(reader, 33554432u), 33554432u);
  EXPECT_EQ(wait_exit(), 0);
  done = true;
  trickle.join();
  for (int s : idle) close(s);
  for (int s : trickling) close(s);
  close(stuck);
  close(reader);
}

// A player that stops reading a clip for longer than an idle connection may last (paused) gets
// the rest when it reads again.
TEST_F(ServeProcess, APausedClipReaderIsNotCut) {
  start();
  int reader = connect_to();
  std::string part = "GET /videos/big.avi HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-33554431\r\n\r\n";
  send(reader, part.data(), part.size(), MSG_NOSIGNAL);
  ASSERT_NE(read_head(reader).find("Content-Length: 33554432\r\n"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::seconds(12));  // past the 10 s an idle connection gets
  EXPECT_EQ(read_body(reader, 33554432u), 33554432u);
  close(reader);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(), 0);
}

// After a log rotation (the files moved away), SIGHUP makes the service write to new files at
// the same paths.
TEST_F(ServeProcess, SighupReopensTheLogs) {
  start();
  ASSERT_NE(get("/health").find("200 OK"), std::string::npos);
  std::string requests = dir + "/requests.log", access = dir + "/access.log";
  ASSERT_EQ(rename(requests.c_str(), (requests + ".1").c_str()), 0);
  ASSERT_EQ(rename(access.c_str(), (access + ".1").c_str()), 0);
  ASSERT_EQ(kill(pid, SIGHUP), 0);
  ASSERT_TRUE(wait_for([&] { return exists(requests) && exists(access); }));
  ASSERT_NE(get("/nothing").find("404"), std::string::npos);
  EXPECT_EQ(read_text(requests + ".1"), "GET /health HTTP/1.1\n");
  EXPECT_EQ(read_text(requests), "GET /nothing HTTP/1.1\n");
  EXPECT_NE(read_text(access + ".1").find("\"GET /health HTTP/1.1\" 200 "), std::string::npos);
  std::string now = read_text(access);
  EXPECT_NE(now.find("\"GET /nothing HTTP/1.1\" 404 "), std::string::npos) << now;
  EXPECT_EQ(now.find("/health"), std::string::npos) << now;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(), 0);
}

}  // namespace
