// Who may connect: client networks written as CIDR ("192.168.10.0/24", "10.1.2.3", "fd00::/8").
#pragma once
#include <sys/socket.h>

#include <string>
#include <vector>

struct Network {
  bool v6 = false;
  unsigned char addr[16] = {};
  int prefix = 0;  // leading bits that must match
};

// One network, or several separated by commas, appended to *out; false when any is malformed
// (a host bits set beyond the prefix is accepted: "192.168.1.7/24" means 192.168.1.0/24).
bool parse_networks(const std::string& text, std::vector<Network>* out);

// Whether a peer address lies in one of the networks. An IPv4 peer seen through an IPv6 socket
// (::ffff:a.b.c.d) counts as IPv4.
bool network_allows(const std::vector<Network>& networks, const sockaddr* peer);

// Loopback only (127.0.0.0/8 and ::1): who may connect when nobody was named.
std::vector<Network> loopback_networks();
