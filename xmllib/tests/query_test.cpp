/*
 * Exercises the query and editing calls on parsed trees: child and attribute lookups, a search
 * along the creation chain and a depth-first search, data-child lookup, flat and formatted
 * serialisation, adding children, entity encoding and decoding, and the file writers with their
 * messages. The Example fixture parses one small document before each test and frees it
 * afterwards. It finds a1 and a2 by walking links, because the parser stores empty text nodes
 * between elements. Output calls append to an XlText, so each helper starts from an empty one and
 * releases it after copying.
 */
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tree_dump.h"
#include "xml.h"

namespace {

// Wraps a zero-terminated C string as an XlStr; none is the empty XlStr passed when no attribute
// filter is wanted.
XlStr S(const char* s) { return xl_zstr(s); }
const XlStr none = {"", 0};
// Maps a null result to "", so these comparisons do not tell null from empty; checks that need
// null compare the pointer itself.
std::string str(const char* z) { return z ? z : ""; }
// Reads the message through its zero-terminated form, so it ends at any zero byte.
std::string last_error() { return xl_text_str(xl_xml_last_error); }

// The example document: R with two a elements, A1 (k=1, text x) and A2 (k=2, text y).
class Example : public ::testing::Test {
 protected:
  void SetUp() override {
    // sizeof doc - 1 leaves out the terminating zero.
    r = xml_parse(doc, sizeof doc - 1);
    ASSERT_NE(r, nullptr);
    // r->child is the empty text before A1, and a1->next is the empty text between the two a
    // elements, hence the extra step to A2.
    a1 = r->child->next;
    a2 = a1->next->next;
    ASSERT_STREQ(a1->tag, "a");
    ASSERT_STREQ(a2->tag, "a");
  }
  void TearDown() override { xml_free(r); }
  // tree serialises the node with its following siblings, branch serialises only the node and its
  // subtree, and node serialises only the node's own start tag.
  std::string tree(XmlNode* n, bool formatted = false) {
    XlText t = {0, 0, 0};
    xml_tree_to_string(n, formatted, t);
    std::string s(xl_text_str(t), t.size);
    xl_text_release(t);
    return s;
  }
  std::string branch(XmlNode* n, bool formatted = false) {
    XlText t = {0, 0, 0};
    xml_branch_to_string(n, formatted, t);
    std::string s(xl_text_str(t), t.size);
    xl_text_release(t);
    return s;
  }
  std::string node(XmlNode* n, bool formatted = false) {
    XlText t = {0, 0, 0};
    xml_node_to_string(n, formatted, t);
    std::string s(xl_text_str(t), t.size);
    xl_text_release(t);
    return s;
  }
  static constexpr char doc[] = "<r><a k=\"1\">x</a><a k=\"2\">y</a></r>";
  XmlNode *r, *a1, *a2;
};
// Out-of-class definition of the static member, needed before C++17 because doc is odr-used.
constexpr char Example::doc[];

TEST_F(Example, ChildSearches) {
  // xml_find_child trims the requested name, so " a " matches and the first a in child order wins.
  EXPECT_EQ(xml_find_child(r, S(" a ")), a1);
  EXPECT_EQ(xml_find_child(r, S("b")), nullptr);
  EXPECT_EQ(xml_find_specific_child(r, S("a"), S("k"), S("2")), a2);
  EXPECT_EQ(xml_find_specific_child(r, S("a"), S("k"), S("3")), nullptr);
  // A missing attribute compares as empty, so asking for none="" matches A1 first.
  EXPECT_EQ(xml_find_specific_child(r, S("a"), S("none"), S("")), a1);  // no attribute = empty
  EXPECT_EQ(str(xml_get_child_tag_data(r, S("a"))), "x");
  EXPECT_EQ(str(xml_extract_simple_child_data(r, S("a"))), "x");
  EXPECT_EQ(str(xml_extract_simple_child_data(a1, S("a"))), "");  // below A1 there is no a
  EXPECT_EQ(xml_find_child(nullptr, S("a")), nullptr);
}

TEST_F(Example, Attributes) {
  // Attribute names are trimmed on lookup too.
  EXPECT_EQ(str(xml_attrib_value(a1, S(" k "))), "1");
  EXPECT_EQ(xml_attrib_count(a1), 1);
  EXPECT_EQ(xml_attrib_count(r), 0);
  // Names are addressed from 1; position 0 and positions past the count give an empty name.
  XlStr n = xml_attrib_name(a1, 1);
  EXPECT_EQ(std::string(n.p, n.n), "k");
  EXPECT_EQ(xml_attrib_name(a1, 2).n, 0u);
  EXPECT_EQ(xml_attrib_name(a1, 0).n, 0u);
  XmlAttrib* first = a1->attrib;
  EXPECT_EQ(xml_attrib_exists(a1, S("k")), first);
  // Attribute lookup is case-sensitive.
  EXPECT_EQ(xml_attrib_exists(a1, S("K")), nullptr);

  // Setting an existing attribute to an empty value stores a null value pointer.
  EXPECT_EQ(xml_set_attrib(a1, S("k"), S("")), 1);
  const char* value = a1->attrib->value;  // a packed field: read a copy
  EXPECT_EQ(value, nullptr);
  // A name made only of blanks is rejected with 0; " n " is trimmed and added as a new attribute.
  EXPECT_EQ(xml_set_attrib(a1, S("  "), S("v")), 0);
  EXPECT_EQ(xml_set_attrib(a1, S(" n "), S("it's")), 1);
  EXPECT_EQ(xml_set_attrib(nullptr, S("n"), S("v")), 0);
  XlText t = {0, 0, 0};
  xml_attrib_to_string(a1, t);
  // The new attribute is written with double quotes and its apostrophe encoded, and the empty
  // value is written as "".
  EXPECT_EQ(std::string(t.data, t.size), " k=\"\" n=\"it&apos;s\"");
  xl_text_release(t);
}

TEST(Attributes, ToStringKeepsQuotesAndEncodes) {
  // Values are stored decoded and encoded again on output, each keeping its original quote; the
  // apostrophe is encoded even inside single quotes.
  const char doc[] = "<e a=\"x&lt;y\" b='it&apos;s'/>";
  XmlNode* n = xml_parse(doc, sizeof doc - 1);
  ASSERT_NE(n, nullptr);
  XlText t = {0, 0, 0};
  xml_attrib_to_string(n, t);
  EXPECT_EQ(std::string(t.data, t.size), " a=\"x&lt;y\" b='it&apos;s'");
  xl_text_release(t);
  xml_free(n);
}

TEST_F(Example, SearchAlongTheCreationChain) {
  // xml_find_node tests the start node itself first, then walks next_created in document order.
  EXPECT_EQ(xml_find_node(a1, -1, S("a"), none, none), a1);
  EXPECT_EQ(xml_find_node(a1, -1, S("a"), S("k"), S("2")), a2);
  // No a sits at depth 5; at depth 1 the attribute filter skips A1 and returns A2.
  EXPECT_EQ(xml_find_node(r, 5, S("a"), none, none), nullptr);
  EXPECT_EQ(xml_find_node(r, 1, S("a"), S("k"), S("2")), a2);
  EXPECT_EQ(xml_find_node(r, -1, S(" a"), none, none), nullptr);  // no trimming here
  EXPECT_EQ(xml_find_node(a1->child, -1, S("a"), none, none), nullptr);  // A2 is shallower
  // Here, too, a missing attribute compares as empty.
  EXPECT_EQ(xml_find_node(r, -1, S("a"), S("x"), S("")), a1);  // missing attribute = empty
}

TEST_F(Example, DepthFirstSearch) {
  // The level argument limits matches to that depth; both a elements are at depth 1, so level 0
  // finds nothing.
  EXPECT_EQ(xml_find_node_recursive(r, 0, S("a"), none, none), nullptr);
  EXPECT_EQ(xml_find_node_recursive(r, -1, S("a"), none, none), a1);
  EXPECT_EQ(xml_find_node_recursive(r, 1, S("a"), S("k"), S("2")), a2);
  EXPECT_EQ(xml_find_node_recursive(a2, -1, S("a"), S("k"), S("1")), nullptr);  // never climbs
  EXPECT_EQ(xml_find_node_recursive(nullptr, -1, S("a"), none, none), nullptr);
}

TEST(Search, DepthFirstOrderAndSiblingCut) {
  // s1 holds a deep match; s2 follows. A level cut at s1's child line skips the rest of that
  // line but not s2.
  const char doc[] = "<r><s1><t><a n='deep'/ ></t><a n='mid'/ ></s1><s2><a n='late'/ ></s2></r>";
  XmlNode* r = xml_parse(doc, sizeof doc - 1);
  ASSERT_NE(r, nullptr);
  // Depth-first order reaches the a inside t before its shallower sibling, because t comes first
  // in s1.
  XmlNode* found = xml_find_node_recursive(r, -1, S("a"), none, none);
  EXPECT_EQ(str(xml_attrib_value(found, S("n"))), "deep");
  // Level 2 rejects the depth-3 match and finds mid; with the n='late' filter the search goes on
  // past s1 into s2.
  found = xml_find_node_recursive(r, 2, S("a"), none, none);
  EXPECT_EQ(str(xml_attrib_value(found, S("n"))), "mid");
  found = xml_find_node_recursive(r, 2, S("a"), S("n"), S("late"));
  EXPECT_EQ(str(xml_attrib_value(found, S("n"))), "late");
  xml_free(r);
}

TEST_F(Example, DataChild) {
  // r's first child is the empty text before A1, so its data is empty and xml_find_data_child
  // returns that text node.
  EXPECT_EQ(str(xml_child_data(r)), "");
  EXPECT_EQ(xml_find_data_child(r), r->child);
  EXPECT_EQ(str(xml_child_data(a1)), "x");
  EXPECT_EQ(xml_child_data(nullptr), nullptr);
}

TEST(DataChild, FollowsFirstChildrenOnly) {
  XmlNode* n = xml_parse("<a><!--c--></a>", 15);
  // the first child of a is the empty text before the comment
  EXPECT_EQ(xml_find_data_child(n), n->child);
  xml_free(n);
  n = xml_parse("<a/ >", 5);
  // An element with no children has no data child.
  EXPECT_EQ(xml_find_data_child(n), nullptr);
  xml_free(n);
}

TEST_F(Example, Serialisation) {
  EXPECT_EQ(tree(r), doc);
  EXPECT_EQ(branch(a1), "<a k=\"1\">x</a>");
  // Serialising A1 as a tree includes its following siblings, here the empty text and A2.
  EXPECT_EQ(tree(a1), "<a k=\"1\">x</a><a k=\"2\">y</a>");
  EXPECT_EQ(node(a1), "<a k=\"1\">");
  // Formatted output indents by one space per depth level and ends each line with CRLF.
  EXPECT_EQ(node(a1, true), " <a k=\"1\">\r\n");
  // The empty text child of r produces nothing in either form.
  EXPECT_EQ(node(r->child), "");
  EXPECT_EQ(node(r->child, true), "");
  EXPECT_EQ(node(nullptr), "");
  // Formatted, each text child gets its own line one level deeper, and the empty texts between
  // elements are left out.
  EXPECT_EQ(tree(r, true),
            "<r>\r\n"
            " <a k=\"1\">\r\n  x\r\n </a>\r\n"
            " <a k=\"2\">\r\n  y\r\n </a>\r\n"
            "</r>\r\n");
}

TEST_F(Example, AddSimpleChild) {
  // The tag is trimmed to "b"; the value is stored as given and encoded on output.
  XmlNode* b = xml_add_simple_child(r, S(" b "), S("1<2"));
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->tag, "b");
  EXPECT_EQ(b->parent, r);
  EXPECT_EQ(b->depth, 1);
  // The new child goes after r's last child, the empty text that follows A2.
  EXPECT_EQ(b->prev, a2->next);  // after the empty text that follows A2
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(branch(b), "<b>1&lt;2</b>");
  EXPECT_EQ(tree(r), "<r><a k=\"1\">x</a><a k=\"2\">y</a><b>1&lt;2</b></r>");
  XmlNode* last = r;
  while (last->next_created) last = last->next_created;
  EXPECT_EQ(last, b->child);  // released with the tree (the sanitizer build checks)
  // A blank tag or a null parent gives null.
  EXPECT_EQ(xml_add_simple_child(r, S("  "), S("x")), nullptr);
  EXPECT_EQ(xml_add_simple_child(nullptr, S("b"), S("x")), nullptr);
}

TEST_F(Example, AddChildMovesANodeWithoutItsChain) {
  XmlNode* other = xml_parse("<o>t</o>", 8);
  xml_add_child(a1, other);
  EXPECT_EQ(other->parent, a1);
  // The moved node's depth becomes its new parent's depth plus one, 1 + 1 = 2.
  EXPECT_EQ(other->depth, 2);
  // It is appended after A1's existing text child.
  EXPECT_EQ(other->prev, a1->child);
  EXPECT_EQ(other->child->depth, 1);  // depths inside stay as they were
  EXPECT_EQ(branch(a1), "<a k=\"1\">x<o>t</o></a>");
  xml_add_child(nullptr, other);
  xml_add_child(a1, other);  // adding the last child again must not link it to itself
  EXPECT_EQ(other->next, nullptr);
  // unlink before release: each tree releases its own creation chain
  a1->child->next = nullptr;
  xml_free(other);
}

TEST(Entities, CleanAndUnClean) {
  const struct { const char* in; const char* clean; } enc[] = {
      {"a<b & 'c'", "a&lt;b &amp; &apos;c&apos;"},
      {"\"x\">", "&quot;x&quot;&gt;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const auto& c : enc) {
    XlText t = {0, 0, 0};
    xml_clean(S(c.in), t);
    EXPECT_EQ(str(xl_text_str(t)), c.clean);
    XlText back = {0, 0, 0};
    xml_unclean(xl_str(t.data, t.size), back);
    EXPECT_EQ(str(xl_text_str(back)), c.in);
    xl_text_release(t);
    xl_text_release(back);
  }
  const struct { const char* in; const char* out; } dec[] = {
      {"&amp;amp;", "&amp;"}, {"&amp;lt;", "&lt;"}, {"&#65;", "&#65;"}, {"&LT;&lt", "&LT;&lt"},
      {"&apos;&quot;&gt;&lt;&amp;", "'\"><&"}, {"&&lt;;", "&<;"},
  };
  for (const auto& c : dec) {
    XlText t = {0, 0, 0};
    xml_unclean(S(c.in), t);
    EXPECT_EQ(str(xl_text_str(t)), c.out) << c.in;
    xl_text_release(t);
  }
  XlText t = {0, 0, 0};
  xml_clean(xl_str("a\0<", 3), t);  // any byte, zero included
  EXPECT_EQ(std::string(t.data, t.size), std::string("a\0&lt;", 6));
  xml_unclean(xl_str(t.data, t.size), t);  // reads its own buffer
  // xml_unclean appends to its output, so the 3 decoded bytes follow the 6 already present, giving
  // 9.
  EXPECT_EQ(std::string(t.data, t.size), std::string("a\0&lt;a\0<", 9));
  xl_text_release(t);
}

TEST(Serialise, LineEndsAndNodeKinds) {
  const struct { const char* doc; const char* flat; const char* formatted; } cases[] = {
      {"<a>1\r2\n3\r\n4</a>", "<a>12\r\n3\r\n4</a>", "<a>\r\n 12\r\n3\r\n4\r\n</a>\r\n"},
      {"<?xml version=\"1.0\"?>\n<r />", "<?xml version=\"1.0\"?>\r\n<r />",
       "<?xml version=\"1.0\"?>\r\n\r\n\r\n<r />\r\n"},
      {"<a><!-- x<y --></a>", "<a><!--  x&lt;y --></a>", "<a>\r\n <!--  x&lt;y -->\r\n</a>\r\n"},
      {"<a><!----></a>", "<a><!-- --></a>", "<a>\r\n <!-- -->\r\n</a>\r\n"},
      {"<a x='a\nb'>'\"</a>", "<a x='a\r\nb'>&apos;&quot;</a>", "<a x='a\r\nb'>\r\n &apos;&quot;\r\n</a>\r\n"},
      {"<a><b/></b/></a>", "<a><b/></b/></a>", "<a>\r\n <b/>\r\n </b/>\r\n</a>\r\n"},
  };
  for (const auto& c : cases) {
    XmlNode* root = xml_parse(c.doc, strlen(c.doc));
    ASSERT_NE(root, nullptr) << c.doc;
    XlText t = {0, 0, 0};
    xml_tree_to_string(root, false, t);
    EXPECT_EQ(str(xl_text_str(t)), c.flat) << c.doc;
    // Serialisation appends to t, so t is emptied before the formatted run.
    xl_text_set(t, "", 0);
    xml_tree_to_string(root, true, t);
    EXPECT_EQ(str(xl_text_str(t)), c.formatted) << c.doc;
    xl_text_release(t);
    xml_free(root);
  }
}

TEST(Files, WritersNeverReplaceUnlessAsked) {
  char dir[] = "/tmp/xl_write_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string f = std::string(dir) + "/out.xml";
  // "<s/ >" is an open element whose tag is "s/", which is why the written form ends with "</s/>".
  XmlNode* r = xml_parse("<r>1</r>\n<s/ >", 14);
  ASSERT_NE(r, nullptr);
  auto read = [&]() {
    std::string s;
    FILE* fp = fopen(f.c_str(), "rb");
    // "(none)" stands for a file that cannot be opened, as opposed to an empty one.
    if (!fp) return std::string("(none)");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) s.append(buf, n);
    fclose(fp);
    return s;
  };
  EXPECT_EQ(xml_node_to_file(r, f.c_str()), 1);
  EXPECT_EQ(read(), "<r>1</r>\r\n<s/></s/>");  // the node with its following siblings
  // xml_node_to_file refuses any existing file; xml_tree_to_file refuses only when its replace
  // flag is 0, and the two use different messages.
  EXPECT_EQ(xml_node_to_file(r->child, f.c_str()), 0);
  EXPECT_EQ(last_error(), "File '" + f + "' already exists.");
  EXPECT_EQ(xml_tree_to_file(r->child, f.c_str(), 0), 0);
  EXPECT_EQ(last_error(), "Output file exists: " + f);
  EXPECT_EQ(read(), "<r>1</r>\r\n<s/></s/>");
  EXPECT_EQ(xml_tree_to_file(r->child, f.c_str(), 1), 1);
  // The replacing write of r->child, the text "1", leaves only that text in the file.
  EXPECT_EQ(read(), "1");
  std::string lost = std::string(dir) + "/no/such/out.xml";
  EXPECT_EQ(xml_tree_to_file(r, lost.c_str(), 1), 0);
  // A path inside a missing folder reports number 76; the two writers' messages differ by a comma.
  EXPECT_EQ(last_error(), "Unable to open output file '" + lost + "', err=76");
  EXPECT_EQ(xml_node_to_file(r, lost.c_str()), 0);
  EXPECT_EQ(last_error(), "Unable to open output file '" + lost + "' err=76");
  xml_free(r);
  unlink(f.c_str());
  rmdir(dir);
}

}  // namespace
