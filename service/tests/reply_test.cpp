#include "reply.h"

#include "faults.h"

#include <gtest/gtest.h>

namespace {

Clip clip(const char* title, const char* name, const char* thumb) {
  Clip c;
  c.title = title;
  c.name = name;
  c.format = "avi";
  c.thumb_name = thumb;
  c.thumb_width = *thumb ? 120 : 0;
  c.thumb_height = *thumb ? 90 : 0;
  c.size = 1234;
  c.duration = 7;
  return c;
}

TEST(Reply, OneResultPerHitInTheFixedOrder) {
  Clip a = clip("Cats & <Dogs>", "a.avi", "a.jpg");
  std::string r = build_reply({&a}, 4, "http://h:1");
  EXPECT_EQ(r,
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
            "<ResultSet totalResultsAvailable=\"4\" totalResultsReturned=\"1\" firstResultPosition=\"1\">\n"
            "<Result>\n"
            "<Title>Cats &amp; &lt;Dogs&gt;</Title>\n"
            "<Summary></Summary>\n"
            "<Url>http://h:1/watch/a.avi</Url>\n"
            "<ClickUrl>http://h:1/videos/a.avi</ClickUrl>\n"
            "<RefererUrl>http://h:1/watch/a.avi</RefererUrl>\n"
            "<FileSize>1234</FileSize>\n"
            "<FileFormat>avi</FileFormat>\n"
            "<Height>90</Height>\n"
            "<Width>120</Width>\n"
            "<Duration>7</Duration>\n"
            "<Thumbnail>\n"
            "<Url>http://h:1/thumbs/a.jpg</Url>\n"
            "<Height>90</Height>\n"
            "<Width>120</Width>\n"
            "</Thumbnail>\n"
            "</Result>\n"
            "</ResultSet>\n");
}

TEST(Reply, NoThumbnailGivesEmptyElementsAndNoHitsAnEmptySet) {
  Clip a = clip("t", "a.avi", "");
  std::string r = build_reply({&a}, 1, "http://h:1");
  EXPECT_NE(r.find("<Thumbnail>\n<Url></Url>\n<Height></Height>\n<Width></Width>\n</Thumbnail>"),
            std::string::npos);
  EXPECT_EQ(build_reply({}, 0, "http://h:1"),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n"
            "<ResultSet totalResultsAvailable=\"0\" totalResultsReturned=\"0\" firstResultPosition=\"1\">\n"
            "</ResultSet>\n");
}

// The fault proxy's large replies.
TEST(Reply, PaddingSpreadsOverTheHitsAndKeepsThem) {
  Clip a = clip("t", "a.avi", "a.jpg"), b = clip("u", "b.avi", "b.jpg");
  std::string r = pad_summaries(build_reply({&a, &b}, 2, "http://h:1"), 100000);
  EXPECT_GE(r.size(), 100000u);
  EXPECT_LT(r.size(), 101000u);
  size_t first = r.find("<ClickUrl>http://h:1/videos/a.avi</ClickUrl>");
  size_t second = r.find("<ClickUrl>http://h:1/videos/b.avi</ClickUrl>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_GT(first, 40000u);
  EXPECT_GT(second, 90000u);
}

TEST(Reply, EscapesTheFiveEntitiesOnly) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f\xe4"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\xe4");
  EXPECT_EQ(error_reply("Invalid appid"),
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Error>\n<Message>Invalid appid"
            "</Message>\n</Error>\n");
}

}  // namespace
