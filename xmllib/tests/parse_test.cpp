/*
 * Checks xml_parse end to end. Each document is parsed and turned into the compact dump form, and
 * the dump's structural checks (parent, sibling, depth and creation-chain links) must report
 * nothing. Failing documents must return null and leave a specific message in the global
 * xl_xml_last_error, with a "(line:col)" prefix for errors found inside the text; a later
 * successful parse does not clear that message. Further cases parse documents 100000 levels deep
 * and 100000 attributes wide, then serialise them back, and xml_parse_file is tried on a missing,
 * an empty and a valid file.
 */
#include <string>

#include <gtest/gtest.h>

#include "tree_dump.h"
#include "xml.h"

namespace {

// Builds the message from the error text's data and its stored size, so the comparison covers
// every byte the library recorded.
std::string last_error() { return std::string(xl_text_str(xl_xml_last_error), xl_xml_last_error.size); }

// Passes the byte count explicitly, so documents that hold a zero byte, such as the "zero byte
// cuts a stored text" case, reach the parser whole.
XmlNode* parse(const std::string& s) { return xml_parse(s.data(), s.size()); }

// One row of the shape table: name labels failure output, doc is the input and tree is the
// expected dump text.
struct ShapeCase {
  const char* name;
  std::string doc;
  const char* tree;
};

TEST(Parse, TreeShapes) {
  // In the dump notation "#" marks a closed element and quoted strings are text nodes. For example
  // "<a><b>1</b></a>" gives a["",b["1"],""] because the parser stores an empty text before and
  // after b. "<a/ >" keeps the slash in the tag "a/", while "<a / >" closes the element instead.
  const ShapeCase cases[] = {
      {"text child", "<a>x</a>", "a[\"x\"]"},
      {"text around children", "<a><b>1</b></a>", "a[\"\",b[\"1\"],\"\"]"},
      {"declaration first", "<?xml version=\"1.0\"?><r/>", "?xml{version\"1.0\"},\"\",r/"},
      {"space before ? is an attribute start", "<?xml version='1' ?><r />", "?xml{version'1'},\"\",r#"},
      {"empty-element tag", "<r />", "r#"},
      {"slash then space", "<a / >", "a#"},
      {"slash inside name", "<a/ >", "a/"},
      {"attribute later than slash", "<a / x='1'>", "a{x'1'}"},
      {"quotes and entities", "<a x='1' y=\"&lt;2&gt;\">", "a{x'1' y\"<2>\"}"},
      {"other quote inside value", "<a x='say \"hi\"' y=\"it's\"/ >", "a#{x'say \"hi\"' y\"it's\"}"},
      {"attribute without value dropped", "<a x>", "a"},
      {"unfinished attribute name dropped", "<a x/>", "a"},
      {"duplicates kept in order", "<a x=\"1\" x=\"2\" />", "a#{x\"1\" x\"2\"}"},
      {"never closed", "<a><b>", "a[\"\",b]"},
      {"comment", "<!-- hi -->", "!( hi )"},
      {"empty comment", "<!---->", "!()"},
      {"comment reusing dashes", "<!-->", "!()"},
      {"comment with inner >", "<!-- a>b -- c --><r/ >", "!( a>b -- c ),\"\",r/"},
      {"comment inside element", "<a><!--x--></a>", "a[\"\",!(x),\"\"]"},
      {"empty tag makes empty text", "<>b>", "\"\",b"},
      {"empty tag inside element", "<a><>/a>", "a[\"\",\"\"]"},
      {"junk before first tag and after last", "junk<a>x</a>tail", "a[\"x\"]"},
      {"one level of entity decoding", "<a>&amp;lt;&#65;&AMP;</a>", "a[\"&lt;&#65;&AMP;\"]"},
      {"attribute names decoded", "<a x&amp;y='1'>", "a{x&y'1'}"},
      {"control bytes are white space", "<a\tb='1'\x01/\n>", "a#{b'1'}"},
      {"bytes above 127", "<\xe4 \xfc='\xff'>\xe9</\xe4>", "\xe4{\xfc'\xff'}[\"\xe9\"]"},
      {"zero byte cuts a stored text", std::string("<a>t\0x</a>", 10), "a[\"t\"]"},
      {"end tag attributes are dropped", "<r><a></a x='1'><b /></r>", "r[\"\",a[\"\"],\"\",b#,\"\"]"},
      {"end tag trimmed compare", "<a></a  >", "a[\"\"]"},
      {"text keeps white space", "<a>\r\n  <b> x </b>\r\n</a>", "a[\"\r\n  \",b[\" x \"],\"\r\n\"]"},
  };
  for (const auto& c : cases) {
    XmlNode* root = parse(c.doc);
    // ASSERT ends the whole test at the first null root and prints the last error, so the failing
    // case is named.
    ASSERT_NE(root, nullptr) << c.name << ": " << last_error();
    std::string problems;
    EXPECT_EQ(dump(root, &problems), c.tree) << c.name;
    // An empty problems string means every parent, sibling, depth and creation-chain link agreed
    // with the tree shape.
    EXPECT_EQ(problems, "") << c.name;
    xml_free(root);
  }
}

TEST(Parse, SiblingsAtTopLevelAreLinked) {
  XmlNode* root = parse("<a/ ><b />");
  // "a/" is open, so b is its child-level sibling chain: the text between them belongs to a.
  std::string problems;
  EXPECT_EQ(dump(root, &problems), "a/[\"\",b#]");
  xml_free(root);
  root = parse("<a /> <b />");
  EXPECT_EQ(dump(root, &problems), "a#,\" \",b#");
  // With a space before each slash both elements are closed, so b is the third top-level node
  // after the " " text; it has no parent and depth 0.
  EXPECT_EQ(root->next->next->parent, nullptr);
  EXPECT_EQ(root->next->next->depth, 0);
  xml_free(root);
}

TEST(Parse, NodeFields) {
  XmlNode* a = parse("<a k=\"v\">x</a>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type, XML_ELEMENT);
  EXPECT_EQ(a->depth, 0);
  // The element has an end tag and its closed flag stays 0, while its text child is stored closed
  // with no siblings.
  EXPECT_EQ(a->closed, 0);
  XmlNode* x = a->child;
  EXPECT_EQ(x->type, XML_TEXT);
  EXPECT_EQ(x->depth, 1);
  EXPECT_EQ(x->closed, 1);
  EXPECT_EQ(x->next, nullptr);
  EXPECT_EQ(x->prev, nullptr);
  // next_created links nodes in creation order, so the element's successor on that chain is its
  // own text child.
  EXPECT_EQ(a->next_created, x);
  // The attribute keeps the quote character it was written with.
  EXPECT_EQ(a->attrib->quote, '"');
  xml_free(a);
  XmlNode* t = parse("<a></a>");
  EXPECT_EQ(t->child->tag, nullptr);  // an empty text is a null pointer, never an empty block
  xml_free(t);
  XmlNode* c = parse("<!---->");
  EXPECT_STREQ(c->tag, "!--");
  // An empty comment keeps the tag "!--" and a null comment text rather than an empty string.
  EXPECT_EQ(c->comment, nullptr);
  EXPECT_EQ(c->closed, 1);
  EXPECT_EQ(c->type, XML_COMMENT);
  xml_free(c);
  XmlNode* pi = parse("<?pi?>");
  EXPECT_EQ(pi->type, XML_PI);
  // A processing instruction's tag holds its whole name between the angle brackets, both question
  // marks included.
  EXPECT_STREQ(pi->tag, "?pi?");
  xml_free(pi);
}

struct ErrorCase {
  std::string doc;
  std::string message;
};

TEST(Parse, Messages) {
  // In the single-line cases the column is the zero-based offset of the byte where parsing
  // stopped. "<a x=1>" reports 5, the offset of '1', and "</a>" reports 3, the offset of '>'.
  // Empty input and input without '<' get messages with no position.
  const ErrorCase cases[] = {
      {"", "Empty xml send to xml parser"},
      {"hello", "No starting tag found"},
      {"<a x=>", "(1:5) No value specified for attribute 'x'"},
      {"<a x />", "(1:5) No value specified for attribute 'x'"},
      {"<a x \"1\">", "(1:5) No equals sign found in attribute"},
      {"<a x\"1\">", "(1:4) Invalid character found in attribute name (2): \""},
      {"<a x<>", "(1:4) Invalid character found in attribute name (2): <"},
      {"<a x==1>", "(1:5) Double equals sign found in attribute"},
      {"<a x = = '1'>", "(1:7) Double equals sign found in attribute"},
      {"<a x=1>", "(1:5) Attribute invalid character before attribute value. Attrib=x currentChar=49"},
      {"<a x=\xe9>", "(1:5) Attribute invalid character before attribute value. Attrib=x currentChar=233"},
      {"<a=\"1\">", "(1:2) Invalid character found in tag name"},
      {"<a'>", "(1:2) Invalid character found in tag name"},
      {"<a<b>", "(1:2) Invalid character found in tag name"},
      {"< a>", "(1:1) Empty tag name specified"},
      {"<a <b>", "(1:3) Invalid character found in attribute name: <"},
      {"<a x='1' =>", "(1:9) Invalid character found in attribute name: ="},
      {"<a></b>", "(1:6) Nesting error. Expecting end tag=a, but found b"},
      {"<a></a></a>", "(1:10) Too many end tags found. Last was /a"},
      {"</a>", "(1:3) Too many end tags found. Last was /a"},
      {"<a><b></a>", "(1:9) Nesting error. Expecting end tag=b, but found a"},
      {"<a><b/></a>", "(1:10) Nesting error. Expecting end tag=b/, but found a"},
      {"<a\r\n\r\n\">", "(3:3) Invalid character found in attribute name: \""},
      {"x\r\ny<a\n=>", "(1:3) Invalid character found in attribute name: ="},
      {"<r>\r<a></b>", "(2:8) Nesting error. Expecting end tag=a, but found b"},
  };
  for (const auto& c : cases) {
    // Seeding a known message makes each case prove that the failing parse wrote its own message.
    xml_set_error("before");
    EXPECT_EQ(parse(c.doc), nullptr) << c.doc;
    EXPECT_EQ(last_error(), c.message) << c.doc;
  }
}

TEST(Parse, SuccessKeepsTheLastError) {
  EXPECT_EQ(parse("<a x=>"), nullptr);
  // This parse succeeds, yet the earlier failure's message must survive it.
  XmlNode* root = parse("<a/>");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(last_error(), "(1:5) No value specified for attribute 'x'");
  xml_free(root);
  // A document whose only tag never ends makes no node: 0, and the old message stays.
  EXPECT_EQ(parse("<abc"), nullptr);
  EXPECT_EQ(last_error(), "(1:5) No value specified for attribute 'x'");
}

TEST(Parse, DeepAndWideDocumentsNeedNoRecursion) {
  const int n = 100000;
  std::string deep;
  // 100000 start tags followed by 100000 end tags give one chain of nested elements.
  for (int i = 0; i < n; i++) deep += "<e>";
  for (int i = 0; i < n; i++) deep += "</e>";
  XmlNode* root = parse(deep);
  ASSERT_NE(root, nullptr);
  XmlNode* x = root;
  int levels = 0;
  // Each element's first child is the empty text before its inner element, so the walk steps to
  // the child and then to its next sibling. It stops at the innermost e after n - 1 steps.
  while (x->child && x->child->next) {
    x = x->child->next;
    levels++;
  }
  EXPECT_EQ(levels, n - 1);
  // Counting the root as depth 0, the innermost element sits at depth 99999.
  EXPECT_EQ(x->depth, n - 1);
  XlText out = {0, 0, 0};
  xml_tree_to_string(root, false, out);
  // Flat serialisation must give back exactly the input bytes.
  EXPECT_EQ(std::string(out.data, out.size), deep);
  XlStr none = xl_str("", 0);
  // Searching for an absent tag has to visit every node and must end with null.
  EXPECT_EQ(xml_find_node_recursive(root, -1, xl_str("f", 1), none, none), nullptr);
  xl_text_release(out);
  xml_free(root);

  std::string wide = "<e";
  // One element with 100000 single-quoted attributes, a0='0' through a99999='99999'.
  for (int i = 0; i < n; i++) wide += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
  wide += " />";
  root = parse(wide);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(xml_attrib_count(root), n);
  // Attribute positions count from 1, so position n is the last one.
  XlStr last = xml_attrib_name(root, n);
  EXPECT_EQ(std::string(last.p, last.n), "a99999");
  xml_tree_to_string(root, false, out);
  EXPECT_EQ(std::string(out.data, out.size), wide);
  xl_text_release(out);
  xml_free(root);
}

TEST(Parse, ReadsFiles) {
  char dir[] = "/tmp/xl_parse_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string missing = std::string(dir) + "/missing.xml";
  EXPECT_EQ(xml_parse_file(missing.c_str()), nullptr);
  EXPECT_EQ(last_error(), "Cannot locate xml file " + missing);
  std::string empty = std::string(dir) + "/empty.xml";
  FILE* f = fopen(empty.c_str(), "wb");
  // Opening with "wb" and closing at once leaves a zero-length file, which has its own message.
  fclose(f);
  EXPECT_EQ(xml_parse_file(empty.c_str()), nullptr);
  EXPECT_EQ(last_error(), "File " + empty + " is empty.");
  std::string good = std::string(dir) + "/good.xml";
  f = fopen(good.c_str(), "wb");
  fwrite("<a>x</a>", 1, 8, f);
  fclose(f);
  XmlNode* root = xml_parse_file(good.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(dump(root), "a[\"x\"]");
  xml_free(root);
  // The files and the folder are removed so repeated runs leave nothing behind.
  unlink(empty.c_str());
  unlink(good.c_str());
  rmdir(dir);
}

}  // namespace
