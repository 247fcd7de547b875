/*
 * Turns comma-separated CIDR text into Network entries and tests a peer address against them.
 * parse_networks splits the text and hands each piece to parse_one. network_allows reduces the
 * peer to 4 or 16 address bytes and asks matches about each entry of the same family.
 */
#include "allow.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {

// A ':' in the host part makes it IPv6. The prefix defaults to the full width, so a bare address
// matches only itself. At most three digits are read: "024" is 24, and "/33" on IPv4 fails.
bool parse_one(const std::string& t, Network* n) {
  size_t slash = t.find('/');
  std::string host = t.substr(0, slash);
  n->v6 = host.find(':') != std::string::npos;
  if (inet_pton(n->v6 ? AF_INET6 : AF_INET, host.c_str(), n->addr) != 1) return false;
  int max = n->v6 ? 128 : 32;
  n->prefix = max;
  if (slash != std::string::npos) {
    std::string bits = t.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
    n->prefix = atoi(bits.c_str());
    if (n->prefix > max) return false;
  }
  return true;
}

// Whole bytes are compared first, then the top bits of the next byte. Example: /20 gives full 2,
// rest 4, mask 0xf0. Prefix 0 compares nothing and matches every address.
bool matches(const Network& n, const unsigned char* addr) {
  int full = n.prefix / 8, rest = n.prefix % 8;
  if (memcmp(n.addr, addr, (size_t)full) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = (unsigned char)(0xff << (8 - rest));
  return (n.addr[full] & mask) == (addr[full] & mask);
}

}  // namespace

// Empty text or an empty piece (",," or a trailing comma) fails, and pieces read before a
// malformed one stay appended.
bool parse_networks(const std::string& text, std::vector<Network>* out) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Network n;
    if (!parse_one(one, &n)) return false;
    out->push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool network_allows(const std::vector<Network>& networks, const sockaddr* peer) {
  unsigned char v4[4], v6[16];
  bool is4 = false, is6 = false;
  if (peer->sa_family == AF_INET) {
    memcpy(v4, &((const sockaddr_in*)peer)->sin_addr, 4);
    is4 = true;
  } else if (peer->sa_family == AF_INET6) {
    memcpy(v6, &((const sockaddr_in6*)peer)->sin6_addr, 16);
    is6 = true;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(v6, kMapped, 12) == 0) memcpy(v4, v6 + 12, 4), is4 = true, is6 = false;
  }
  // A peer of any other family sets neither flag, so nothing matches.
  for (const Network& n : networks)
    if ((n.v6 ? is6 : is4) && matches(n, n.v6 ? v6 : v4)) return true;
  return false;
}

std::vector<Network> loopback_networks() {
  std::vector<Network> out;
  parse_networks("127.0.0.0/8,::1", &out);
  return out;
}
