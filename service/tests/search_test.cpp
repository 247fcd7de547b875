#include "request.h"

#include "fixture_index.h"

#include <gtest/gtest.h>

namespace {

const char* const kAppid = "R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-";

TEST(SearchRequest, ReadsTheKeysAsTheApplicationSendsThem) {
  SearchRequest r = parse_search_request(std::string("appid=") + kAppid +
                                         "&query=cats dogs&results=50&format=avi&format=flash");
  EXPECT_TRUE(r.has_appid);
  EXPECT_EQ(r.appid, kAppid);
  EXPECT_EQ(r.query, "cats dogs");
  EXPECT_EQ(r.results, 50);
  EXPECT_EQ(r.formats, (std::vector<std::string>{"avi", "flash"}));
}

TEST(SearchRequest, AmpersandInTheWordsStartsAKeyOfItsOwn) {
  // Words typed as "rain&format=mpeg" ask for that format whatever the boxes say.
  SearchRequest r = parse_search_request("appid=x&query=rain&format=mpeg&results=50&format=avi");
  EXPECT_EQ(r.query, "rain");
  EXPECT_EQ(r.formats, (std::vector<std::string>{"mpeg", "avi"}));
}

TEST(SearchRequest, MissingAndMalformedValues) {
  SearchRequest r = parse_search_request("query=%4d%C3%BCnchen%zz%4&results=abc");
  EXPECT_FALSE(r.has_appid);
  EXPECT_EQ(r.query, "M\xc3\xbcnchen%zz%4");
  EXPECT_EQ(r.results, 10);
  EXPECT_TRUE(r.formats.empty());
  EXPECT_EQ(parse_search_request("").results, 10);
  EXPECT_EQ(parse_search_request("results=0").results, 0);
  EXPECT_EQ(parse_search_request("results=-3").results, 10);
  EXPECT_EQ(parse_search_request("appid=&query=").appid, "");
  EXPECT_TRUE(parse_search_request("appid=&query=").has_appid);
}

TEST(SearchRequest, PlusIsABlankAndAnEscapedPlusIsAPlus) {
  struct Case {
    const char* raw;
    const char* query;
  } cases[] = {
      {"query=cats+dogs", "cats dogs"},
      {"query=C%2B%2B", "C++"},
      {"query=c%2b%2b+tom%20%26%20jerry%23%25", "c++ tom & jerry#%"},
      {"query=100%25+%zz+", "100% %zz "},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_search_request(c.raw).query, c.query) << c.raw;
}

TEST(QueryWords, SplitAtBlanksOnlyFoldCase) {
  struct Case {
    const char* query;
    std::vector<std::string> words;
  } cases[] = {
      {"Cats Dogs", {"cats", "dogs"}},
      {"C++ tom & jerry", {"c++", "tom", "&", "jerry"}},
      {"  rain \t window  ", {"rain", "window"}},
      {"M\xdcNCHEN \x8a\x9f", {"m\xfcnchen", "\x9a\xff"}},
      {"", {}},
      {" \x01 ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_words(c.query), c.words) << c.query;
}

class Fixture : public FixtureIndex {
 protected:
  std::vector<std::string> names(const std::string& raw, size_t* total = nullptr) {
    SearchResult found;
    std::string error;
    EXPECT_TRUE(run_search(*store, parse_search_request(raw), &found, &error)) << error;
    if (total) *total = found.total;
    std::vector<std::string> out;
    for (const Clip& c : found.hits) out.push_back(c.name);
    return out;
  }
};

TEST(Catalogue, ReadsEveryLine) {
  Catalogue cat;
  std::string error;
  ASSERT_TRUE(load_catalogue(KVS_SERVICE_FIXTURES, cat, error)) << error;
  ASSERT_EQ(cat.clips.size(), 66u);
  const Clip* c = cat.find_video("cats-and-dogs.mpeg");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->title, "Cats & Dogs at play");
  EXPECT_EQ(c->format, "mpeg");
  EXPECT_EQ(c->thumb_name, "cats-and-dogs.jpg");
  EXPECT_EQ(c->thumb_width, 120);
  EXPECT_EQ(c->thumb_height, 90);
  EXPECT_EQ(c->size, 256u + 37u);
  EXPECT_EQ(cat.find_video("harbour-cranes.mpg")->thumb_name, "");
}

TEST_F(Fixture, MatchesTitleAndKeywordsWithEveryWord) {
  // Both name the harbour once in the title and once in the keywords: equally relevant, so
  // they keep the catalogue's order.
  EXPECT_EQ(names("query=harbour&results=50"),
            (std::vector<std::string>{"harbour-evening.avi", "harbour-cranes.mpg"}));
  EXPECT_EQ(names("query=HARBOUR+cranes&results=50"),
            (std::vector<std::string>{"harbour-cranes.mpg"}));
  EXPECT_EQ(names("query=port%20evening&results=50"), std::vector<std::string>{});
  EXPECT_EQ(names("query=munich&results=50"), (std::vector<std::string>{"stadtrundfahrt.wmv"}));
  EXPECT_EQ(names("query=M%dcnchen&results=50"), (std::vector<std::string>{"stadtrundfahrt.wmv"}));
  EXPECT_EQ(names("query=&results=50"), std::vector<std::string>{});
  EXPECT_EQ(names("query=rain&results=50"), (std::vector<std::string>{"rain-window.mov"}));
  EXPECT_EQ(names("query=cat&results=50"), (std::vector<std::string>{"cats-and-dogs.mpeg"}));
}

TEST_F(Fixture, FindsWordsWithPlusAndAmpersandWhenEscaped) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(names("query=c%2B%2B&results=50"), Names{"cpp-lesson.flv"});
  EXPECT_EQ(names("query=tom%20%26%20jerry&results=50"), Names{"tom-and-jerry.avi"});
  EXPECT_EQ(names("query=tom+jerry&results=50"), Names{"tom-and-jerry.avi"});
  // Unescaped, the words lose what follows: "c  " and "tom " find more than was asked for.
  EXPECT_GT(names("query=c++&results=50").size(), 1u);
  EXPECT_EQ(names("query=tom%20&%20jerry&results=50"),
            (Names{"tom-and-jerry.avi", "tom-sawyer.mpeg"}));
}

TEST_F(Fixture, KeepsOnlyTheRequestedFormats) {
  EXPECT_EQ(names("query=harbour&results=50&format=avi"),
            (std::vector<std::string>{"harbour-evening.avi"}));
  EXPECT_EQ(names("query=harbour&results=50&format=flash&format=quicktime"),
            std::vector<std::string>{});
  EXPECT_EQ(names("query=harbour&results=50&format=MPEG"),
            (std::vector<std::string>{"harbour-cranes.mpg"}));
  EXPECT_EQ(names("query=harbour&results=50&format=divx"), std::vector<std::string>{});
}

TEST_F(Fixture, ResultsCapAtTheRequestAndAtFifty) {
  size_t total = 0;
  EXPECT_EQ(names("query=sample&results=50", &total).size(), 50u);
  EXPECT_EQ(total, 55u);
  EXPECT_EQ(names("query=sample&results=500").size(), 50u);
  EXPECT_EQ(names("query=sample&results=3"),
            (std::vector<std::string>{"bench-clip-01.avi", "bench-clip-02.flv", "bench-clip-03.mpeg"}));
  EXPECT_EQ(names("query=sample&results=0").size(), 0u);
  EXPECT_EQ(names("query=sample").size(), 10u);
  EXPECT_EQ(names("query=sample&results=50&format=realmedia", &total).size(), 9u);
}

}  // namespace
