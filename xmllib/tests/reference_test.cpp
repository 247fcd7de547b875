// The run-scanning parser must build exactly what the byte-at-a-time rules build: same nodes,
// links, texts, attributes and messages. Checked on hand-picked documents and on many small
// documents drawn from the bytes that matter to the rules.
#include <string>

#include <gtest/gtest.h>

#include "xml.h"
#include "xml_reference.h"

namespace {

// "" when both agree; otherwise what differs.
std::string differs(const std::string& doc) {
  xml_set_error("unchanged");
  XmlNode* root = xml_parse(doc.data(), doc.size());
  std::string message(xl_text_str(xl_xml_last_error), xl_xml_last_error.size);
  ref::Result want = ref::parse(doc);
  std::string diff;
  if (want.failed) {
    if (root) diff = "parsed where the rules fail";
    else if (message != want.message) diff = "message: " + message + " | " + want.message;
  } else if (message != "unchanged") {
    diff = "message set on success: " + message;
  } else if ((root != nullptr) == want.nodes.empty()) {
    diff = "root";
  } else {
    diff = ref::mismatch(root, want);
  }
  xml_free(root);
  return diff;
}

TEST(Reference, HandPickedDocuments) {
  const std::string docs[] = {
      "<a>x</a>", "<a><b>1</b></a>", "<?xml version=\"1.0\"?><r/>", "<r />",
      "<a x='1' y=\"&lt;2&gt;\">", "<a x>", "<!-- hi -->", "<!---->", "<!-->", "<!--->",
      "<!-- a -> b --->", "<>", "<>b>", "<><a>", "<a><>/a>", "<a x=>", "<a x \"1\">", "<a x\"1\">",
      "<a x==1>", "<a x=1>", "<a=\"1\">", "< a>", "<a <b>", "<a></b>", "<a></a></a>",
      "<a><b></a>", "<a><b>", "</a>", "<a></a x='1'><b />", "<a\r\n\r\n\">", "x\r\ny<a\n=>",
      "<a x='&amp;amp;&apos;&quot;' y=\"'\">&lt;&gt;&amp</a>", "<!->", "<!-x y='1'>", "<?pi?>",
      "<?pi x?>", "<a / >", "<a/ >", "<a x='1'/>", "<a\x01x='\x00'\x7f>\xff\x00</a\x00>",
      std::string("<a>\0</a>", 8), std::string("\0<\0>", 4), "<a\t/\t>", "<a x='1'y='2'>",
      "<a x='1' / y='2' / >", "<a\r\rb='1'\r=>", "<!--<a>-->", "<a><!--x--><!----></a>",
  };
  for (const auto& d : docs) EXPECT_EQ(differs(d), "") << d;
}

TEST(Reference, ManySmallDocuments) {
  // Pieces that steer the rules, names, entities, a high byte and a zero.
  const std::string pieces[] = {"<", ">", "</", "/>", "/", "<!--", "-->", "-", "!", "<?", "?>", "?",
                                "=", "='", "=\"", "'", "\"", " ", "\r\n", "\r", "\t", "a", "b",
                                "&lt;", "&amp;", "&apos;", "&", ";", "\xe9", std::string(1, '\0')};
  const size_t count = sizeof pieces / sizeof pieces[0];
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int i = 0; i < 30000; i++) {
    std::string doc = "<";
    size_t len = next() % 16;
    for (size_t k = 0; k < len; k++) doc += pieces[next() % count];
    std::string d = differs(doc);
    ASSERT_EQ(d, "") << "document " << i << ": " << testing::PrintToString(doc);
  }
}

}  // namespace
