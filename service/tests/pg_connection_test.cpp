// Several --db values joined into one libpq multi-host address: the hosts and ports in the order
// given, as libpq reads them back, and addresses of different indexes refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "pg_connection.h"

namespace {

// The settings libpq reads from an address.
std::map<std::string, std::string> settings(const std::string& address) {
  std::map<std::string, std::string> out;
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> opts(PQconninfoParse(address.c_str(), &err),
                                                                     PQconninfoFree);
  PQfreemem(err);
  if (!opts) return out;
  for (PQconninfoOption* o = opts.get(); o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  return out;
}

TEST(JoinAddresses, HostsAndPortsInOrderTheRestOnce) {
  struct Case {
    std::vector<std::string> dbs;
    std::string host, port;
  } cases[] = {
      {{"postgresql:///kvs?host=/run/a&port=5433&user=kvs", "postgresql://kvs@db2.example.org:5434/kvs"},
       "/run/a,db2.example.org", "5433,5434"},
      // A port left out is libpq's default; one port for several hosts is each one's.
      {{"postgresql://kvs@db1.example.org/kvs", "postgresql://kvs@db2.example.org,db3.example.org:6000/kvs"},
       "db1.example.org,db2.example.org,db3.example.org", ",,6000"},
      {{"host=db1,db2 port=7 dbname=kvs user=kvs", "postgresql://kvs@db3/kvs"}, "db1,db2,db3", "7,7,"},
      // Quotes and backslashes in a value survive the key=value form.
      {{"postgresql://kvs@h1/kvs?application_name=it%27s%5Cx", "postgresql://kvs@h2/kvs?application_name=it%27s%5Cx"},
       "h1,h2", ","},
  };
  for (const Case& c : cases) {
    std::string joined, error;
    ASSERT_TRUE(pg_link::join_addresses(c.dbs, &joined, &error)) << error;
    auto s = settings(joined);
    auto first = settings(c.dbs[0]);
    EXPECT_EQ(s["host"], c.host) << joined;
    EXPECT_EQ(s["port"], c.port) << joined;
    first.erase("host"), first.erase("port"), s.erase("host"), s.erase("port");
    EXPECT_EQ(s, first) << joined;
  }
}

TEST(JoinAddresses, RefusesAddressesOfDifferentIndexesWithoutShowingPasswords) {
  for (std::vector<std::string> dbs : {
           std::vector<std::string>{"postgresql://kvs:s3cret@db1/videos", "postgresql://kvs:s3cret@db2/other"},
           std::vector<std::string>{"postgresql://kvs:s3cret@db1/videos", "postgresql://admin:s3cret@db2/videos"},
           std::vector<std::string>{"postgresql://kvs:s3cret@db1/videos", "postgresql://kvs@db2/videos?password=s3cret2"},
       }) {
    std::string joined, error;
    EXPECT_FALSE(pg_link::join_addresses(dbs, &joined, &error)) << joined;
    EXPECT_NE(error.find("differ"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

}  // namespace
