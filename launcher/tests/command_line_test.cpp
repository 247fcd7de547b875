#include "command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string first(const char* cmd, bool* found = nullptr) {
  char buf[64];
  bool f = kvs_first_parameter(cmd, buf, sizeof buf);
  if (found) *found = f;
  return buf;
}

}  // namespace

TEST(CommandLine, FirstParameter) {
  const struct {
    const char* cmd;
    const char* param;
  } cases[] = {
      // The remember step's own command line.
      {"\"C:\\Temp\\temp0\" \"C:\\My Programs\\KVS.exe\"", "C:\\My Programs\\KVS.exe"},
      {"prog.exe doc.txt", "doc.txt"},
      {"prog.exe \t  doc.txt second", "doc.txt"},
      {"\"C:\\a b\\prog.exe\" x", "x"},
      {"\"C:\\a b\\prog.exe\"x", "x"},           // a quoted name ends at its quote
      {"prog.exe a\" b\"c d", "a bc"},            // quotes group inside a parameter
      {"prog.exe \"C:\\dir\\\\\" next", "C:\\dir\\"},  // 2n backslashes before a quote
      {"prog.exe a\\\"b", "a\"b"},                // 2n+1 backslashes: a literal quote
      {"prog.exe a\\\\b", "a\\\\b"},              // backslashes elsewhere are literal
      {"prog.exe \"say \"\"hi\"\"\"", "say \"hi\""},
      {"prog.exe \"\"", ""},                      // an empty parameter is still one
      {"prog.exe \"unterminated blank", "unterminated blank"},
  };
  for (auto& c : cases) {
    bool found = false;
    EXPECT_EQ(first(c.cmd, &found), c.param) << c.cmd;
    EXPECT_TRUE(found) << c.cmd;
  }
}

TEST(CommandLine, NoParameter) {
  for (const char* cmd : {"", "prog.exe", "prog.exe   ", "\"C:\\a b\\prog.exe\"", "\"C:\\a b\\p.exe\" \t"}) {
    bool found = true;
    EXPECT_EQ(first(cmd, &found), "") << cmd;
    EXPECT_FALSE(found) << cmd;
  }
}

TEST(CommandLine, ParameterThatDoesNotFitIsNone) {
  char buf[16];
  std::string fits = "p " + std::string(15, 'x') + " y";
  ASSERT_TRUE(kvs_first_parameter(fits.c_str(), buf, sizeof buf));
  EXPECT_EQ(std::string(buf), std::string(15, 'x'));
  std::string too_long = "p " + std::string(16, 'x');
  EXPECT_FALSE(kvs_first_parameter(too_long.c_str(), buf, sizeof buf));
  EXPECT_EQ(std::string(buf), "");
}
