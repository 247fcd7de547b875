/*
 * Checks the list's XML writer and readers directly: list_to_xml renders items into an XlText, and
 * list_from_xml or list_from_attributes build a new list from a parsed XmlNode tree. The helpers
 * copy each result into a std::string before releasing it. Each test frees both the tree and every
 * list it gets back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "list.h"
#include "xml.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// ListText and XlText carry a length, so these copies keep embedded bytes exactly.
std::string str(ListText t) { return std::string(t.p, t.n); }
std::string text(const XlText& t) { return std::string(xl_text_str(t), t.size); }

Pairs pairs(const ListItem* list) {
  Pairs out;
  for (; list; list = list->next) out.emplace_back(str(list_name(list)), str(list_data(list)));
  return out;
}

std::string to_xml(const ListItem* list, const std::string& title) {
  XlText out = {0, 0, 0};
  list_to_xml(list, title.data(), title.size(), out);
  std::string s = text(out);
  xl_text_release(out);
  return s;
}

ListItem* from_xml_text(const std::string& doc) {
  XmlNode* root = xml_parse(doc.data(), doc.size());
  EXPECT_TRUE(root) << doc;
  ListItem* list = list_from_xml(root);
  // The tree is freed before the list is used, which shows the list holds its own copies.
  xml_free(root);
  return list;
}

TEST(ListXml, WrittenFormAndReadBack) {
  ListItem* list = list_add(nullptr, "a", 1, "1<2", 3, false);
  list_add(list, "b", 1, "", 0, false);
  std::string xml = to_xml(list, "L");
  EXPECT_EQ(xml,
            "<list name=\"L\">\r\n"
            "<listitem name=\"a\">1&lt;2</listitem>\r\n"
            "<listitem name=\"b\"></listitem>\r\n"
            "</list>");
  ListItem* back = from_xml_text(xml);
  EXPECT_EQ(pairs(back), (Pairs{{"a", "1<2"}, {"b", ""}}));
  list_free(back);
  list_free(list);

  EXPECT_EQ(to_xml(nullptr, "a&b"), "<list name=\"a&amp;b\">\r\n</list>");
}

TEST(ListXml, NamesAndValuesWithMarkupSurviveTheRoundTrip) {
  Pairs items = {{"x\"y", "a&b"}, {"<n>", "'q'"}, {"", "no name"}, {"tab\tname", " spaced "}};
  ListItem* list = nullptr;
  for (auto& p : items) {
    // list_add returns the new item, and only the first one becomes the head.
    ListItem* it = list_add(list, p.first.data(), p.first.size(), p.second.data(), p.second.size(), false);
    if (!list) list = it;
  }
  ListItem* back = from_xml_text(to_xml(list, "t"));
  EXPECT_EQ(pairs(back), items);
  list_free(back);
  list_free(list);
}

TEST(ListXml, ReadingRules) {
  // In the first case, the list's name attribute is ignored, differently cased and other elements
  // are skipped, " a " is trimmed, and a missing name becomes an empty one. An item with child
  // elements reads as empty data.
  struct Case { std::string doc; Pairs want; } cases[] = {
      // the first list element anywhere below the node; only exact "listitem" children count
      {"<r><x /><list name=\"ignored\"><listitem name=\"A\">1</listitem><ListItem name=\"b\">2</ListItem>"
       "<other name=\"c\">3</other><listitem name=\" a \">4</listitem><listitem>5</listitem></list></r>",
       {{"a", "4"}, {"", "5"}}},
      {"<list></list>", {}},
      {"<list><listitem name=\"k\"><b>x</b>tail</listitem></list>", {{"k", ""}}},
  };
  for (auto& c : cases) {
    ListItem* list = from_xml_text(c.doc);
    EXPECT_EQ(pairs(list), c.want) << c.doc;
    list_free(list);
  }
  // Clearing the error first makes the check see only the message from this call.
  xl_text_set(xl_xml_last_error, "", 0);
  EXPECT_EQ(from_xml_text("<r><lists /></r>"), nullptr);
  EXPECT_EQ(text(xl_xml_last_error), "List node not found in xml");
  EXPECT_EQ(list_from_xml(nullptr), nullptr);
}

TEST(ListXml, AttributesToList) {
  std::string doc = "<n Id=\"1\" name='x' ID =\"2\" empty=\"\" id2=\"&lt;\"/>";
  XmlNode* root = xml_parse(doc.data(), doc.size());
  ASSERT_TRUE(root);
  ListItem* list = list_from_attributes(root);
  // Id and ID fold to "id" and keep the first position with the later value; the entity text is
  // decoded.
  EXPECT_EQ(pairs(list), (Pairs{{"id", "2"}, {"name", "x"}, {"empty", ""}, {"id2", "<"}}));
  list_free(list);
  xml_free(root);

  XmlNode* bare = xml_parse("<n>", 3);
  EXPECT_EQ(list_from_attributes(bare), nullptr);
  xml_free(bare);
  EXPECT_EQ(list_from_attributes(nullptr), nullptr);
}

TEST(ListXml, ManyRepeatedNamesUpdateInPlace) {
  ListByName built;
  // 3000 puts cycle through 1000 names. Item 7 is n6, whose last put was at i = 2006.
  for (int i = 0; i < 3000; ++i) {
    std::string name = "n" + std::to_string(i % 1000), value = std::to_string(i);
    built.put(name.data(), name.size(), value.data(), value.size());
  }
  ListItem* list = built.first();
  EXPECT_EQ(list_count(list), 1000);
  EXPECT_EQ(str(list_name(list_get_by_number(list, 7))), "n6");
  EXPECT_EQ(str(list_data(list_get_by_number(list, 7))), "2006");
  list_free(list);
}

}  // namespace
