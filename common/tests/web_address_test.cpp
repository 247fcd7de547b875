#include "web_address.h"
#include <gtest/gtest.h>

TEST(WebAddress, OnlyHttpAndHttpsInAnyCase) {
  struct { const char* text; bool web; } cases[] = {
      {"http://h/x.flv", true},   {"HTTPS://h/", true},       {"hTtP://", true},
      {"http:/h", false},         {"ftp://h/x", false},       {"file:///c:/x.exe", false},
      {"C:\\x\\a.exe", false},    {"\\\\host\\share\\x.exe", false},
      {"", false},                {" http://h/", false},      {"https:", false},
  };
  for (auto& c : cases) EXPECT_EQ(kvs_is_web_address(c.text), c.web) << c.text;
  EXPECT_FALSE(kvs_is_web_address(nullptr));
}
