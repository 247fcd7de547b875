#include <gtest/gtest.h>

#include "reply_files.h"

namespace {

using kvs_reply_files::CoreTree;
using kvs_reply_files::files_of;
using Files = std::map<std::string, std::string>;

void record(KvsWalk& w, const char* what) {
  std::string& trace = *(std::string*)w.context;
  XmlNode* n = (XmlNode*)w.current;
  trace += std::string(what) + (n ? (n->tag ? n->tag : "") : "(none)") + " ";
}
void record_start(KvsWalk& w) { record(w, "<"); }
void record_end(KvsWalk& w) { record(w, "/"); }

std::string trace_of(const char* xml) {
  std::string trace;
  XmlNode* root = xml_parse(xml, strlen(xml));
  EXPECT_NE(root, nullptr) << xml;
  if (!root) return trace;
  KvsWalk w = {(uintptr_t)root, 0, record_start, record_end, &trace};
  EXPECT_EQ(kvs_element_walk(w, CoreTree()), 1);
  xml_free(root);
  return trace;
}

TEST(ElementWalk, EntersAndLeavesEveryElementInDocumentOrder) {
  struct Case {
    const char* xml;
    const char* trace;
  } cases[] = {
      {"<r><a>x</a><b><c>y</c></b><d /></r>", "<r <a /a <b <c /c /b <d /d /r "},
      // A declaration first: the document element is a later top-level sibling.
      {"<?xml version=\"1.0\"?>\n<r><a>1</a></r>\n", "<r <a /a /r "},
      // Something after the document element: the top-level list ends in a climb to no parent.
      {"<r><a>1</a></r><!-- c -->", "<r <a /a /r /(none) "},
      // <x/> is an open element named "x/" that is never closed.
      {"<r><x/><y>2</y></x/></r>", "<r <x/ <y /y /x/ /r "},
      {"<a><b>", "<a <b /b /a "},
  };
  for (const auto& c : cases) EXPECT_EQ(trace_of(c.xml), c.trace) << c.xml;
}

TEST(ResultWriter, OneFilePerHitWithAddressAndThumbnail) {
  Files f = files_of(
      "<ResultSet><Result><Url>http://h/watch/a</Url><ClickUrl>http://h/v/a.avi</ClickUrl>"
      "<Thumbnail><Url>http://h/t/a.jpg</Url></Thumbnail></Result>"
      "<Result><ClickUrl>http://h/v/b.flv</ClickUrl><Url>http://h/t/b.jpg</Url></Result></ResultSet>");
  EXPECT_EQ(f, (Files{{"a.avi", "http://h/v/a.avi\r\nhttp://h/t/a.jpg"},
                      {"b.flv", "http://h/v/b.flv\r\nhttp://h/t/b.jpg"}}));
}

// A full disk: whichever byte the disk fills at, no result file is left with part of its
// content; the files written before it stay whole.
TEST(ResultWriter, FileTheDiskCannotHoldWholeIsRemoved) {
  const std::string reply =
      "<r><ClickUrl>http://h/v/a.avi</ClickUrl><Url>http://h/t/a.jpg</Url>"
      "<ClickUrl>http://h/v/b.flv</ClickUrl><Url>http://h/t/b.jpg</Url></r>";
  const Files whole = files_of(reply);
  const std::string a = whole.at("a.avi");
  ASSERT_EQ(whole.size(), 2u);
  size_t total = a.size() + whole.at("b.flv").size();
  for (size_t room = 0; room <= total; ++room) {
    Files f = files_of(reply, nullptr, room);
    Files want = room == total ? whole : room >= a.size() ? Files{{"a.avi", a}} : Files{};
    EXPECT_EQ(f, want) << room << " bytes of room";
  }
}

TEST(ResultWriter, UnusableNameDropsItsThumbnailAndClosesTheOpenFile) {
  // a.avi has no thumbnail of its own; the next hit's cannot land in it.
  Files f = files_of(
      "<r><ClickUrl>http://h/v/a.avi</ClickUrl><ClickUrl>http://h/v/CON.avi</ClickUrl>"
      "<Url>http://h/t/con.jpg</Url><ClickUrl>http://h/watch?v=2</ClickUrl><Url>http://h/t/2.jpg</Url>"
      "<ClickUrl>http://h/v/c.avi</ClickUrl><Url></Url><clickurl>http://h/v/d.avi</clickurl></r>");
  EXPECT_EQ(f, (Files{{"a.avi", "http://h/v/a.avi\r\n"}, {"c.avi", "http://h/v/c.avi\r\n"}}));
}

TEST(ResultWriter, SameNameTwiceInARowKeepsTheLater) {
  Files f = files_of("<r><ClickUrl>http://h/1/a.avi</ClickUrl><ClickUrl>http://h/2/a.avi</ClickUrl>"
                     "<Url>http://h/t/2.jpg</Url></r>");
  EXPECT_EQ(f, (Files{{"a.avi", "http://h/2/a.avi\r\nhttp://h/t/2.jpg"}}));
}

}  // namespace
