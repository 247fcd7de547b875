// qtxp.exe as the search application runs it: copied into a fresh work folder beside
// xmlparser.dll, started with that folder as working directory, its result files read back.
// The working directory of this test is the folder holding the built qtxp.exe and xmlparser.dll.
#include <windows.h>
#include "wintest_http.h"

#include <gtest/gtest.h>

#include <map>

#include "wintest.h"

namespace {

using Files = std::map<std::string, std::string>;
using namespace kvs_test;

std::string built(const char* name) {
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  return std::string(cwd) + "\\" + name;
}

// Lists only plain files, name to content, so "." and ".." never appear; a folder that cannot be
// searched, such as a missing files\, gives an empty map.
Files list_files(const std::string& dir) {
  Files out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      out[fd.cFileName] = read_file(dir + "\\" + fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return out;
}

// Deletes depth first because RemoveDirectoryA removes only an empty folder; skipping "." and ".."
// keeps it from climbing into the parent.
void delete_tree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string n = fd.cFileName, p = dir + "\\" + n;
      if (n == "." || n == "..") continue;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        delete_tree(p);
      else
        DeleteFileA(p.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// A work folder laid out as the search application lays it out.
struct Work {
  std::string dir;
  explicit Work(bool with_dll = true, bool with_files = true) {
    dir = fresh_dir("qtxp");
    CopyFileA(built("qtxp.exe").c_str(), (dir + "\\qtxp.exe").c_str(), FALSE);
    if (with_dll) CopyFileA(built("xmlparser.dll").c_str(), (dir + "\\xmlparser.dll").c_str(), FALSE);
    if (with_files) CreateDirectoryA((dir + "\\files").c_str(), 0);
  }
  ~Work() { delete_tree(dir); }
  // The reply goes into the work folder, which is the working directory run() gives by default.
  void reply(const std::string& xml) { write_file(dir + "\\searchresults.xml", xml); }
  // Runs the writer as the application does; returns its exit code.
  DWORD run(const std::string& working_dir = "") {
    Process p;
    // The program path is quoted so blanks in the work folder's path do not split the command
    // line.
    start(p, "\"" + dir + "\\qtxp.exe\"", (working_dir.empty() ? dir : working_dir).c_str());
    EXPECT_TRUE(p.started);
    return p.wait(20000);
  }
  Files files() { return list_files(dir + "\\files"); }
};

// One reply and the exact result files it must leave; maps compare both names and contents, so an
// extra, missing or differently written file fails the case.
struct Case {
  const char* what;
  const char* reply;
  Files files;
};

TEST(Qtxp, WritesOneResultFilePerUsableHit) {
  // Each Result starts with a page Url, which arrives while no file is open and is dropped; the
  // Thumbnail's Url is the next Url after the ClickUrl, so it becomes the second line.
  const Case cases[] = {
      {"three hits, each with its page address before and thumbnail after the ClickUrl",
       "<?xml version=\"1.0\"?>\r\n<ResultSet>\r\n"
       "<Result><Url>http://h/w/1</Url><ClickUrl>http://h/v/one.avi</ClickUrl>"
       "<Thumbnail><Url>http://h/t/one.jpg</Url></Thumbnail></Result>\r\n"
       "<Result><Url>http://h/w/2</Url><ClickUrl>http://h/v/Two.WMV</ClickUrl>"
       "<Thumbnail><Url>http://h/t/two.jpg</Url></Thumbnail></Result>\r\n"
       "<Result><Url>http://h/w/3</Url><ClickUrl>http://h/v/three.rm</ClickUrl>"
       "<Thumbnail><Url>http://h/t/three.jpg</Url></Thumbnail></Result>\r\n</ResultSet>",
       {{"one.avi", "http://h/v/one.avi\r\nhttp://h/t/one.jpg"},
        {"Two.WMV", "http://h/v/Two.WMV\r\nhttp://h/t/two.jpg"},
        {"three.rm", "http://h/v/three.rm\r\nhttp://h/t/three.jpg"}}},
      {"two hits with the same name: the later one wins",
       "<r><ClickUrl>http://a/x/same.mpg</ClickUrl><Url>http://a/t.jpg</Url>"
       "<ClickUrl>http://b/y/same.mpg</ClickUrl><Url>http://b/t.jpg</Url></r>",
       {{"same.mpg", "http://b/y/same.mpg\r\nhttp://b/t.jpg"}}},
      {"an address ending in / or holding ? gives no file, and its thumbnail goes nowhere",
       "<r><ClickUrl>http://h/v/</ClickUrl><Url>http://h/t/slash.jpg</Url>"
       "<ClickUrl>http://h/watch?v=7</ClickUrl><Url>http://h/t/query.jpg</Url>"
       "<ClickUrl>http://h/v/ok.flv</ClickUrl><Url>http://h/t/ok.jpg</Url></r>",
       {{"ok.flv", "http://h/v/ok.flv\r\nhttp://h/t/ok.jpg"}}},
      {"the last ClickUrl without a Url after it holds line 1 only",
       "<r><ClickUrl>http://h/v/a.avi</ClickUrl><Url>http://h/t/a.jpg</Url>"
       "<ClickUrl>http://h/v/last.avi</ClickUrl></r>",
       {{"a.avi", "http://h/v/a.avi\r\nhttp://h/t/a.jpg"}, {"last.avi", "http://h/v/last.avi\r\n"}}},
      {"a Url before the first ClickUrl and after a closed file is ignored",
       "<r><Url>http://h/t/early.jpg</Url><ClickUrl>http://h/v/a.mov</ClickUrl>"
       "<Url>http://h/t/a.jpg</Url><Url>http://h/t/stray.jpg</Url></r>",
       {{"a.mov", "http://h/v/a.mov\r\nhttp://h/t/a.jpg"}}},
      {"an empty ClickUrl gives no file; an empty thumbnail leaves line 1 and CR LF",
       "<r><ClickUrl></ClickUrl><Url>http://h/t/none.jpg</Url>"
       "<ClickUrl>http://h/v/nothumb.avi</ClickUrl><Url></Url></r>",
       {{"nothumb.avi", "http://h/v/nothumb.avi\r\n"}}},
      {"entity references reach the file decoded",
       "<r><ClickUrl>http://h/v/cats&amp;dogs.avi</ClickUrl>"
       "<Url>http://h/t?a=1&amp;b=&lt;2&gt;&quot;&apos;</Url></r>",
       {{"cats&dogs.avi", "http://h/v/cats&dogs.avi\r\nhttp://h/t?a=1&b=<2>\"'"}}},
      {"device names and names of dots and blanks give no file",
       "<r><ClickUrl>http://h/v/CON</ClickUrl><Url>http://h/t/1.jpg</Url>"
       "<ClickUrl>http://h/v/nul.avi</ClickUrl><Url>http://h/t/2.jpg</Url>"
       "<ClickUrl>http://h/v/Com1.wmv</ClickUrl><Url>http://h/t/3.jpg</Url>"
       "<ClickUrl>http://h/v/lpt9</ClickUrl><Url>http://h/t/4.jpg</Url>"
       "<ClickUrl>http://h/v/aux .mov</ClickUrl><Url>http://h/t/5.jpg</Url>"
       "<ClickUrl>http://h/v/...</ClickUrl><Url>http://h/t/6.jpg</Url>"
       "<ClickUrl>http://h/v/ . </ClickUrl><Url>http://h/t/7.jpg</Url>"
       "<ClickUrl>http://h/v/console.avi</ClickUrl><Url>http://h/t/8.jpg</Url></r>",
       {{"console.avi", "http://h/v/console.avi\r\nhttp://h/t/8.jpg"}}},
      {"tag names are compared with their letter case",
       "<r><clickurl>http://h/v/lower.avi</clickurl><ClickUrl>http://h/v/x.avi</ClickUrl>"
       "<URL>http://h/t/upper.jpg</URL><Url>http://h/t/x.jpg</Url></r>",
       {{"x.avi", "http://h/v/x.avi\r\nhttp://h/t/x.jpg"}}},
  };
  // A fresh Work per case keeps files from one case out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    w.reply(c.reply);
    // The writer always exits with 0, so only the files show what happened.
    EXPECT_EQ(w.run(), 0u);
    EXPECT_EQ(w.files(), c.files);
  }
}

TEST(Qtxp, ReplacesAFileOfTheSameNameAndKeepsEarlierOnes) {
  Work w;
  // The old content is longer than the new, so any leftover tail would show that the file was not
  // truncated on creation.
  write_file(w.dir + "\\files\\a.avi", "an older, longer result file of the same name");
  // A file the reply does not name must stay: the writer only creates or rewrites the files it
  // names.
  write_file(w.dir + "\\files\\earlier.avi", "http://h/v/earlier.avi\r\n");
  w.reply("<r><ClickUrl>http://h/v/a.avi</ClickUrl><Url>t</Url></r>");
  EXPECT_EQ(w.run(), 0u);
  EXPECT_EQ(w.files(), (Files{{"a.avi", "http://h/v/a.avi\r\nt"}, {"earlier.avi", "http://h/v/earlier.avi\r\n"}}));
}

TEST(Qtxp, WritesNothingWithoutAUsableReply) {
  // Each reply is expected not to parse, so the ClickUrl after the fault must not give a file.
  const char* const broken[] = {"", "no tag here", "<a></b><ClickUrl>http://h/v/x.avi</ClickUrl>",
                                "<a x==1><ClickUrl>http://h/v/x.avi</ClickUrl></a>"};
  for (const char* reply : broken) {
    SCOPED_TRACE(reply);
    Work w;
    // A reply that gives no walk must leave existing result files alone.
    write_file(w.dir + "\\files\\kept.avi", "kept");
    w.reply(reply);
    EXPECT_EQ(w.run(), 0u);
    EXPECT_EQ(w.files(), (Files{{"kept.avi", "kept"}}));
  }
  // No reply is written here, so searchresults.xml is missing and the writer has nothing to read.
  Work missing;
  EXPECT_EQ(missing.run(), 0u);
  EXPECT_TRUE(missing.files().empty());
}

TEST(Qtxp, ReadsTheReplyOnlyFromItsWorkingDirectory) {
  Work w;
  w.reply("<r><ClickUrl>http://h/v/x.avi</ClickUrl></r>");
  // The writer opens the reply by relative name, so a run in another folder must not see the work
  // folder's searchresults.xml.
  std::string elsewhere = fresh_dir("qtxp_cwd");
  EXPECT_EQ(w.run(elsewhere), 0u);
  EXPECT_TRUE(w.files().empty());
  // With the reply there, the files still go beside the program, not into the working directory.
  write_file(elsewhere + "\\searchresults.xml", "<r><ClickUrl>http://h/v/y.avi</ClickUrl></r>");
  EXPECT_EQ(w.run(elsewhere), 0u);
  EXPECT_EQ(w.files(), (Files{{"y.avi", "http://h/v/y.avi\r\n"}}));
  EXPECT_FALSE(exists(elsewhere + "\\files"));
  delete_tree(elsewhere);
}

TEST(Qtxp, EndsQuietlyWithoutItsLibraryOrItsFilesFolder) {
  const char* reply = "<r><ClickUrl>http://h/v/x.avi</ClickUrl><Url>t</Url></r>";
  // Without the library the export slots stay empty, so the callable check fails before any parse.
  Work no_dll(false);
  no_dll.reply(reply);
  EXPECT_EQ(no_dll.run(), 0u);
  EXPECT_TRUE(no_dll.files().empty());

  Work no_files(true, false);
  no_files.reply(reply);
  EXPECT_EQ(no_files.run(), 0u);
  EXPECT_FALSE(exists(no_files.dir + "\\files"));
}

TEST(Qtxp, WritesNothingWhenALibraryLacksAnExportItCalls) {
  // A library with six of the seven exports the writer calls; calling the missing one would crash.
  Work w(false);
  // With one called export missing, the check over every called export stops the run before
  // parsing, so nothing is called through an empty slot.
  ASSERT_TRUE(CopyFileA(KVS_STUB_DLL, (w.dir + "\\xmlparser.dll").c_str(), FALSE));
  w.reply("<r><ClickUrl>http://h/v/x.avi</ClickUrl></r>");
  EXPECT_EQ(w.run(), 0u);
  EXPECT_TRUE(w.files().empty());
}

// ---- End to end: a real reply from the local service (run with KVS_SERVICE_URL set) ----

const char kRequest[] =
    "/VideoSearchService/V1/videoSearch?appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-"
    "&query=harbour&results=50&format=avi&format=mpeg";

// harbour-cranes.mpg holding only its address and CR LF means no Url followed its ClickUrl in the
// service's reply.
TEST(EndToEnd, ServiceReplyBecomesResultFiles) {
  std::string base = env("KVS_SERVICE_URL");
  ASSERT_FALSE(base.empty()) << "run through service/testing/kvs-service.sh";
  Work w;
  w.reply(http_get(base + kRequest));
  EXPECT_EQ(w.run(), 0u);
  EXPECT_EQ(w.files(),
            (Files{{"harbour-evening.avi",
                    base + "/videos/harbour-evening.avi\r\n" + base + "/thumbs/harbour-evening.jpg"},
                   {"harbour-cranes.mpg", base + "/videos/harbour-cranes.mpg\r\n"}}));
  // The service saw the address exactly as sent.
  std::string log = read_file("Z:" + env("KVS_SERVICE_LOG"));
  // The request line is matched whole, query included, showing that http_get sent the address
  // unaltered.
  EXPECT_NE(log.find(std::string("GET ") + kRequest + " HTTP/1.1\n"), std::string::npos) << log;
}

TEST(EndToEnd, FiftyHitsGiveFiftyFiles) {
  std::string base = env("KVS_SERVICE_URL");
  ASSERT_FALSE(base.empty()) << "run through service/testing/kvs-service.sh";
  Work w;
  w.reply(http_get(base +
                "/VideoSearchService/V1/videoSearch?appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-"
                "&query=sample&results=50"));
  EXPECT_EQ(w.run(), 0u);
  Files f = w.files();
  // Fifty files need fifty distinct usable names; a repeated name would rewrite one file and lower
  // the count.
  EXPECT_EQ(f.size(), 50u);
  // The fiftieth hit must keep both lines, so the writer has to carry on to the end of a long
  // reply.
  EXPECT_EQ(f["bench-clip-50.flv"], base + "/videos/bench-clip-50.flv\r\n" + base + "/thumbs/bench.jpg");
}

}  // namespace
