/*
 * Tests kvs_result_file_name, which takes a text and reports a file name through a pointer and a
 * length, or returns false. One table pairs each input with the name it must yield. The other
 * lists inputs that must all be refused.
 */
#include "result_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* text;
  const char* name;  // 0: not usable
};

TEST(ResultName, FromTheLastPathSegment) {
  const Case cases[] = {
      {"http://127.0.0.1:8642/videos/clip.wmv", "clip.wmv"},
      {"http://h/a/b/Clip.AVI", "Clip.AVI"},
      {"http:\\\\h\\x\\back.mpg", "back.mpg"},
      {"clip.avi", "clip.avi"},
      {"\"clip.avi\"", "clip.avi"},
      {"\"http://h/v/q.avi\" trailing", "q.avi"},
      {"http://h/v/a.avi\"b.avi", "a.avi"},
      {"http://h/a&b.avi", "a&b.avi"},
      {"http://h/v/\xe4rger.avi", "\xe4rger.avi"},
      {"http://h/v/.hidden", ".hidden"},
      {"http://h/v/x..", "x.."},
      {"http://h/v/CONSOLE.avi", "CONSOLE.avi"},
      {"http://h/v/com10.avi", "com10.avi"},
      {"http://h/v/lpt0", "lpt0"},
      {"http://h/v/nul_clip.avi", "nul_clip.avi"},
  };
  for (const Case& c : cases) {
    const char* name = nullptr;
    size_t len = 0;
    // ASSERT ends the test at the first refused input, so the line below never builds a string
    // from a null name.
    ASSERT_TRUE(kvs_result_file_name(c.text, &name, &len)) << c.text;
    EXPECT_EQ(std::string(name, len), c.name) << c.text;
  }
}

TEST(ResultName, UnusableNames) {
  const char* const cases[] = {
      "", "\"", "http://h/v/", "http://h/v/\"x.avi\"", "http://h/v/watch?v=1", "http://h/v/a:b",
      "http://h/v/a*b", "http://h/v/a<b", "http://h/v/a>b", "http://h/v/a|b", "http://h/v/a\tb",
      "http://h/v/a\x01", "http://h/v/a?",
      // Device names, any case, with or without extension, blanks before the dot.
      "http://h/v/CON", "http://h/v/con.avi", "http://h/v/Prn.tar.gz", "http://h/v/aux",
      "http://h/v/NUL.", "http://h/v/nul .avi", "http://h/v/COM1", "http://h/v/com9.wmv",
      "http://h/v/LPT1", "http://h/v/lpt9.mov",
      // Only dots and blanks.
      "http://h/v/.", "http://h/v/..", "http://h/v/ . ", "   ",
  };
  for (const char* text : cases) {
    const char* name = nullptr;
    size_t len = 0;
    // EXPECT rather than ASSERT, so one run reports every input that was wrongly accepted.
    EXPECT_FALSE(kvs_result_file_name(text, &name, &len)) << text;
  }
}

}  // namespace
