// The service's replies read by our own XML library and turned into result files by the writer's
// walk: the tree has the shape the writer relies on.
#include <gtest/gtest.h>

#include "faults.h"
#include "fixture_index.h"
#include "reply.h"
#include "reply_files.h"
#include "request.h"

namespace {

using Files = std::map<std::string, std::string>;

class ReplyTree : public FixtureIndex {
 protected:
  std::string reply(const std::string& raw) {
    SearchResult found;
    std::string error;
    EXPECT_TRUE(run_search(*store, parse_search_request(raw), &found, &error)) << error;
    std::vector<const Clip*> hits;
    for (const Clip& c : found.hits) hits.push_back(&c);
    return build_reply(hits, found.total, "http://127.0.0.1:8642");
  }
};

TEST_F(ReplyTree, EveryHitGivesItsAddressAndThumbnail) {
  bool parsed = false;
  Files f = kvs_reply_files::files_of(reply("query=nothing-matches&results=50"), &parsed);
  EXPECT_TRUE(parsed);
  EXPECT_TRUE(f.empty());

  f = kvs_reply_files::files_of(reply("query=harbour&results=50"), &parsed);
  EXPECT_EQ(f, (Files{{"harbour-evening.avi",
                       "http://127.0.0.1:8642/videos/harbour-evening.avi\r\n"
                       "http://127.0.0.1:8642/thumbs/harbour-evening.jpg"},
                      {"harbour-cranes.mpg", "http://127.0.0.1:8642/videos/harbour-cranes.mpg\r\n"}}));
}

TEST_F(ReplyTree, EscapedTitlesAndFiftyHitsParse) {
  bool parsed = false;
  Files f = kvs_reply_files::files_of(reply("query=cats&results=50"), &parsed);
  EXPECT_TRUE(parsed);
  EXPECT_EQ(f.size(), 1u);
  f = kvs_reply_files::files_of(reply("query=live&results=50"), &parsed);
  EXPECT_EQ(f.count("radio-news.rm"), 1u);
  f = kvs_reply_files::files_of(reply("query=sample&results=50"), &parsed);
  EXPECT_EQ(f.size(), 50u);
  // As the fault proxy pads them.
  f = kvs_reply_files::files_of(pad_summaries(reply("query=sample&results=50"), 200000), &parsed);
  EXPECT_EQ(f.size(), 50u);

  // The title reaches the tree decoded.
  std::string r = reply("query=radio&results=50");
  XmlNode* root = xml_parse(r.data(), r.size());
  ASSERT_NE(root, nullptr);
  XmlNode* title = xml_find_node(root, -1, xl_zstr("Title"), xl_zstr(""), xl_zstr(""));
  ASSERT_NE(title, nullptr);
  EXPECT_STREQ(xml_child_data(title), "Radio news <live>");
  xml_free(root);
}

}  // namespace
