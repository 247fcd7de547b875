#include "result_rules.h"
#include <gtest/gtest.h>
#include <string>

static std::string str(const KvsText& t) { return std::string(t.p ? t.p : "", t.n); }

TEST(Arguments, NamesQuotedAfterABlankAndOpenAddsDashD) {
  KvsText args;
  kvs_append_argument(args, "clip.wmv");
  kvs_append_argument(args, "news.flv");
  EXPECT_EQ(str(args), " \"clip.wmv\" \"news.flv\"");

  struct { const char* args; int selected; const char* params; } cases[] = {
      {" \"clip.wmv\"", 1, " \"clip.wmv\" -d"},
      {" \"a\" \"b\" \"c\"", 3, " \"a\" \"b\" \"c\""},
      {"", 0, " -d"},
  };
  // The cases show " -d" appended when one row or none is selected, and nothing appended for
  // three.
  for (auto& c : cases) {
    KvsText p;
    kvs_open_parameters(p, c.args, c.selected);
    EXPECT_EQ(str(p), c.params);
  }
}

TEST(ResultLine, EveryLineEndAndTheZeroByte) {
  struct { std::string data; std::string l1, l2; } cases[] = {
      {"http://h/a.flv\r\nhttp://h/a.jpg", "http://h/a.flv", "http://h/a.jpg"},
      {"one\ntwo\n", "one", "two"},
      {"one\rtwo", "one", "two"},
      {"one\n\rtwo", "one", ""},  // LF then CR: two line ends
      {"one\r\n\r\ntwo", "one", ""},
      {std::string("one\0two\nthree", 13), "one", ""},
      {std::string("one\ntw\0o", 8), "one", "tw"},
      {"only", "only", ""},
      {"", "", ""},
  };
  // CR, LF and CRLF each end a line, so LF followed by CR makes an empty second line; a zero byte
  // ends the data wherever it falls.
  for (auto& c : cases) {
    KvsText l1, l2;
    kvs_result_line(c.data.data(), c.data.size(), 1, l1);
    kvs_result_line(c.data.data(), c.data.size(), 2, l2);
    EXPECT_EQ(str(l1), c.l1) << c.data;
    EXPECT_EQ(str(l2), c.l2) << c.data;
  }
}

TEST(Extension, AfterTheLastDotOfTheLastSegment) {
  struct { const char* name; bool has; } cases[] = {
      {"clip.wmv", true},   {"clip", false},       {"clip.", false},   {"a.b.c", true},
      {"dir.x\\clip", false}, {"dir.x/clip", false}, {"dir\\c.avi", true}, {".hidden", true},
      {"clip.\"x", false},  {"", false},
  };
  // A name counts as having an extension only with something after its last dot and no slash,
  // backslash or quote after that dot, so "clip." and "dir.x\clip" have none.
  for (auto& c : cases) EXPECT_EQ(kvs_has_extension(c.name), c.has) << c.name;
}
