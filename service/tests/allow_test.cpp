// Who may connect: the --allow networks, and the 403 everybody else gets before any work.
#include "allow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>

namespace {

// Builds a peer address the way a socket reports it: text with a colon becomes AF_INET6 and
// anything else AF_INET, with every unused byte zero.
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
  // Each case parses its own list into a fresh vector, so no network carries over from the case
  // before.
  for (const Case& c : cases) {
    std::vector<Network> n;
    ASSERT_TRUE(parse_networks(c.networks, &n)) << c.networks;
    sockaddr_storage peer = address(c.peer);
    EXPECT_EQ(network_allows(n, (sockaddr*)&peer), c.allowed) << c.networks << " " << c.peer;
  }
  // Every one of these must be refused: empty, prefix over 32 or 128, short address, empty or
  // signed prefix, trailing comma, host name, two prefixes.
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0/8", "10.0.0.0/", "10.0.0.0/8,", "::1/129", "host.example",
                          "10.0.0.0/+8", "10.0.0.0/8/8"}) {
    std::vector<Network> n;
    EXPECT_FALSE(parse_networks(bad, &n)) << bad;
  }
}

}  // namespace
