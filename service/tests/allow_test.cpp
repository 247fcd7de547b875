// Who may connect: the --allow networks, and the 403 everybody else gets before any work.
#include "allow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include "fixture_index.h"
#include "service.h"

namespace {

sockaddr_storage address(const char* ip) {
  sockaddr_storage s = {};
  if (strchr(ip, ':')) {
    auto* a = (sockaddr_in6*)&s;
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, ip, &a->sin6_addr);
  } else {
    auto* a = (sockaddr_in*)&s;
    a->sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a->sin_addr);
  }
  return s;
}

TEST(Allow, NetworksAndPeers) {
  struct Case {
    const char* networks;
    const char* peer;
    bool allowed;
  } cases[] = {
      {"192.168.10.0/24", "192.168.10.77", true},
      {"192.168.10.0/24", "192.168.11.1", false},
      {"192.168.10.7/24", "192.168.10.200", true},  // host bits past the prefix do not count
      {"10.0.0.0/8,172.16.0.0/12", "172.31.255.255", true},
      {"10.0.0.0/8,172.16.0.0/12", "172.32.0.1", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.0.0.0/9", "10.127.0.1", true},
      {"10.0.0.0/9", "10.128.0.1", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // every IPv4 client, no IPv6 one
      {"127.0.0.0/8", "::ffff:127.0.0.2", true},
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"::1", "::1", true},
      {"::1", "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    std::vector<Network> n;
    ASSERT_TRUE(parse_networks(c.networks, &n)) << c.networks;
    sockaddr_storage peer = address(c.peer);
    EXPECT_EQ(network_allows(n, (sockaddr*)&peer), c.allowed) << c.networks << " " << c.peer;
  }
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0/8", "10.0.0.0/", "10.0.0.0/8,", "::1/129", "host.example",
                          "10.0.0.0/+8", "10.0.0.0/8/8"}) {
    std::vector<Network> n;
    EXPECT_FALSE(parse_networks(bad, &n)) << bad;
  }
}

// A raw request from a given loopback address to the service on 127.0.0.1; the whole answer.
std::string request_from(const char* source, int port, const std::string& target) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from = {}, to = {};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons((uint16_t)port);
  std::string all;
  if (bind(s, (sockaddr*)&from, sizeof from) == 0 && connect(s, (sockaddr*)&to, sizeof to) == 0) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send(s, req.data(), req.size(), 0);
    char buf[65536];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) all.append(buf, (size_t)n);
  }
  close(s);
  return all;
}

class Allowed : public FixtureIndex {
 protected:
  void start(const char* networks) {
    if (networks) {
      cfg.allow.clear();
      ASSERT_TRUE(parse_networks(networks, &cfg.allow));
    }
    log_path = temp_path("allow_log");
    ASSERT_TRUE(log.open(log_path));
    server = std::make_unique<ServiceServer>(*store, cfg, log);
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    remove(log_path.c_str());
    FixtureIndex::TearDown();
  }
  std::string search() {
    return std::string(kSearchPath) + "?appid=" + kDefaultAppid + "&query=harbour";
  }
  std::string read_log() {
    std::string out;
    FILE* f = fopen(log_path.c_str(), "rb");
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) fclose(f);
    return out;
  }
  ServiceConfig cfg;
  RequestLog log;
  std::string log_path;
  std::unique_ptr<ServiceServer> server;
  int port = 0;
  std::thread thread;
};

TEST_F(Allowed, OutsideIsForbiddenBeforeAnyWorkInsideIsServed) {
  start("127.0.0.2/32");
  std::string outside = request_from("127.0.0.1", port, search());
  std::string inside = request_from("127.0.0.2", port, search());
  EXPECT_EQ(outside.compare(0, 22, "HTTP/1.1 403 Forbidden"), 0) << outside;
  EXPECT_EQ(outside.find("harbour"), std::string::npos);
  EXPECT_EQ(inside.compare(0, 15, "HTTP/1.1 200 OK"), 0) << inside;
  EXPECT_NE(inside.find("harbour-cranes.mpg"), std::string::npos);
  // Only the allowed client's request was read at all.
  EXPECT_EQ(read_log(), "GET " + search() + " HTTP/1.1\n");
}

TEST_F(Allowed, NobodyNamedMeansThisMachineOnly) {
  start(nullptr);
  EXPECT_EQ(request_from("127.0.0.2", port, search()).compare(0, 15, "HTTP/1.1 200 OK"), 0);
  EXPECT_EQ(request_from("127.0.0.1", port, "/thumbs/cats-and-dogs.jpg").compare(0, 15, "HTTP/1.1 200 OK"), 0);
}

}  // namespace
