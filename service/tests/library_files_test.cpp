// The library as users keep it, through real `index` and `serve` processes: folders given in
// another order, an index replaced while the service runs, files that cannot be read yet, and
// names no reply could carry as they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>

#include "service_process.h"
#include "windows1252.h"

namespace {

// The path of an address in a reply ("http://127.0.0.1:PORT/videos/x" -> "/videos/x").
std::string target_of(const std::string& url) {
  size_t host = url.find("://");
  return host == std::string::npos ? url : url.substr(url.find('/', host + 3));
}

class LibraryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = temp_path("files");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    db = dir + "/index.db";
  }
  void TearDown() override { system(("chmod -R u+rwx '" + dir + "'; rm -rf '" + dir + "'").c_str()); }

  // A one-second clip with a title tag at dir/<file>.
  void clip(const std::string& file, const char* title) {
    ASSERT_TRUE(make_clip(dir, TestClip{file.c_str(), "mpeg4", "avi", "avi", title, "64x48"})) << file;
  }
  void index(const std::vector<std::string>& folders, const std::string& into) {
    std::vector<std::string> paths;
    for (const std::string& f : folders) paths.push_back(dir + "/" + f);
    std::string out;
    ASSERT_EQ(run_index(into, paths, &out), 0) << out;
    EXPECT_EQ(out.find("skipped /"), std::string::npos) << out;
  }

  std::string dir, db;
};

class FolderOrder : public LibraryFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderOrder, FoldersKeepTheirNamesWhateverTheOrderGiven) {
  // Two folders of one name, each with a clip of the same name: served as videos/ and videos-2/.
  ASSERT_EQ(system(("mkdir -p '" + dir + "/a/videos' '" + dir + "/b/videos'").c_str()), 0);
  clip("a/videos/clip.avi", "Apple");
  clip("b/videos/clip.avi", "Berry");
  index({"a/videos", "b/videos"}, db);
  // An index made before folders kept their names: its videos' names tell them.
  if (GetParam()) ASSERT_EQ(system(("sqlite3 '" + db + "' 'DROP TABLE root_labels'").c_str()), 0);
  // The other order, after b's clip was rewritten and a clip added to it.
  clip("b/videos/clip.avi", "Berry again");
  clip("b/videos/new.avi", "Berry new");
  index({"b/videos", "a/videos"}, db);

  ServeProcess serve(db);
  ASSERT_NE(serve.port(), 0) << serve.output();
  struct Case {
    const char* query;
    const char* address;  // the clip's address, as the first run gave it
    const char* file;     // what it serves
  } cases[] = {
      {"apple", "/videos/videos/clip.avi", "a/videos/clip.avi"},
      {"berry%20again", "/videos/videos-2/clip.avi", "b/videos/clip.avi"},
      {"berry%20new", "/videos/videos-2/new.avi", "b/videos/new.avi"},
  };
  for (const Case& c : cases) {
    Reply r = serve.search("query=" + std::string(c.query));
    std::vector<std::string> urls = reply_texts(r.body, "ClickUrl");
    ASSERT_EQ(urls.size(), 1u) << c.query << "\n" << r.body;
    EXPECT_EQ(target_of(urls[0]), c.address) << c.query;
    Reply clip = serve.get(c.address);
    EXPECT_EQ(clip.status, 200) << c.address;
    EXPECT_EQ(clip.body, read_file(dir + "/" + c.file)) << c.address;
  }
}
INSTANTIATE_TEST_SUITE_P(Index, FolderOrder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MadeBeforeNamesWereKept" : "Kept"; });

// Searches for "clip" while the index is swapped: every reply comes wholly from one index,
// the old (titles "Clip old ...") or the new ("Clip new ...").
class Searcher {
 public:
  explicit Searcher(ServeProcess& serve) : thread_([this, &serve] {
    for (int i = 0; i < kMaxSearches && !stop_; ++i) {
      Reply r = serve.search("query=clip");
      std::vector<std::string> titles = reply_texts(r.body, "Title");
      bool old_one = titles.size() == 2 && titles[0].find("old") != std::string::npos &&
                     titles[1].find("old") != std::string::npos;
      bool new_one = titles.size() == 2 && titles[0].find("new") != std::string::npos &&
                     titles[1].find("new") != std::string::npos;
      if (r.status != 200 || !(old_one || new_one)) bad.push_back(std::to_string(r.status) + " " + r.body);
      ++done;
    }
  }) {}
  ~Searcher() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  static constexpr int kMaxSearches = 2000;
  std::atomic<int> done{0};
  std::vector<std::string> bad;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(LibraryFiles, AnIndexReplacedWhileServingIsFollowed) {
  ASSERT_EQ(system(("mkdir -p '" + dir + "/old' '" + dir + "/new'").c_str()), 0);
  clip("old/one.avi", "Clip old one");
  clip("old/two.avi", "Clip old two");
  clip("new/one.avi", "Clip new one");
  clip("new/two.avi", "Clip new two");
  index({"old"}, db);
  ServeProcess serve(db);
  ASSERT_NE(serve.port(), 0) << serve.output();
  // Bounded wait until a search for "clip WORD" finds `hits` clips.
  auto wait_for = [&](const char* word, size_t hits = 2) {
    for (int i = 0; i < 500; ++i) {
      if (reply_texts(serve.search("query=clip%20" + std::string(word)).body, "Title").size() == hits) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  // The index written again in place while the service reads it: its journal has pages.
  clip("old/two.avi", "Clip old two again");
  index({"old"}, db);
  ASSERT_TRUE(wait_for("again", 1));

  // The safe way: built beside it, moved into place.
  {
    Searcher searcher(serve);
    while (searcher.done < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    index({"new"}, db + ".next");
    ASSERT_EQ(rename((db + ".next").c_str(), db.c_str()), 0);
    EXPECT_TRUE(wait_for("new")) << "the moved index is never read";
    int after = std::min(searcher.done + 20, Searcher::kMaxSearches);
    while (searcher.done < after) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    searcher.finish();
    EXPECT_TRUE(searcher.bad.empty()) << searcher.bad.size() << " of " << searcher.done
                                      << " replies neither wholly old nor wholly new; the first:\n"
                                      << searcher.bad[0];
  }
  EXPECT_TRUE(wait_for("new"));

  // Deleted and built again at the path: the service goes on from the old file, then reads the new.
  ASSERT_EQ(unlink(db.c_str()), 0);
  EXPECT_EQ(serve.search("query=clip").status, 200);
  index({"old"}, db);
  EXPECT_TRUE(wait_for("old")) << serve.output();
  for (int i = 0; i < 10; ++i) {
    Reply r = serve.search("query=clip");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(reply_texts(r.body, "Title").size(), 2u) << r.body;
  }
}

TEST_F(LibraryFiles, AFileThatCannotBeReadIsSaidSoAndTriedAgain) {
  // As root every file can be read: the index runs as an unprivileged account then, so the
  // folder must be open to it.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  clip("locked.avi", "Locked clip");
  ASSERT_EQ(chmod((dir + "/locked.avi").c_str(), 0), 0);
  std::string out;
  ASSERT_EQ(run_index(db, {dir}, &out, true), 0) << out;
  EXPECT_NE(out.find("skipped " + dir + "/locked.avi: cannot be read (Permission denied)"), std::string::npos) << out;
  // Readable again, its size and time as they were: read on the next run.
  ASSERT_EQ(chmod((dir + "/locked.avi").c_str(), 0644), 0);
  ASSERT_EQ(run_index(db, {dir}, &out, true), 0) << out;
  EXPECT_NE(out.find("1 added"), std::string::npos) << out;
  ServeProcess serve(db);
  EXPECT_EQ(reply_texts(serve.search("query=locked").body, "Title"), std::vector<std::string>{"Locked clip"});
}

TEST_F(LibraryFiles, EveryNameIsServedAndEveryReplyWellFormed) {
  ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0755), 0);
  clip("lib/odd\x81name.avi", "");       // not UTF-8, and 0x81 is no Windows-1252 character
  clip("lib/two\nlines.avi", "");        // a newline in the name
  clip("lib/Caf\xc3\xa9 cr\xc3\xa8me.avi", "");  // UTF-8, as a Linux file system holds names
  index({"lib"}, db);
  ServeProcess serve(db);
  ASSERT_NE(serve.port(), 0) << serve.output();

  struct Case {
    const char* query;
    const char* title;
  } cases[] = {
      {"odd", "Odd?name"},
      {"two%20lines", "Two lines"},
      {"caf%E9", "Caf\xe9 cr\xe8me"},         // the application's Windows-1252
      {"caf%C3%A9", "Caf\xe9 cr\xe8me"},      // UTF-8, as a script or terminal sends it
      {"CR%C3%88ME", "Caf\xe9 cr\xe8me"},
  };
  for (const Case& c : cases) {
    Reply r = serve.search("query=" + std::string(c.query));
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_TRUE(std::all_of(r.body.begin(), r.body.end(), [](char b) { return windows1252_text_byte((unsigned char)b); }))
        << c.query << ": a byte that is no character of the reply's charset\n" << r.body;
    EXPECT_EQ(reply_texts(r.body, "Title"), std::vector<std::string>{c.title}) << c.query << "\n" << r.body;
    // The clip, its thumbnail and its page are all there.
    for (const char* tag : {"Url", "ClickUrl"})
      for (const std::string& url : reply_texts(r.body, tag)) {
        Reply got = serve.get(target_of(url));
        EXPECT_EQ(got.status, 200) << c.query << ": " << url;
        // The page says what it is in the one charset it declares.
        if (url.find("/watch/") != std::string::npos && std::string(c.title).find("Caf") == 0) {
          EXPECT_NE(got.body.find("charset=\"windows-1252\""), std::string::npos);
          EXPECT_NE(got.body.find("Download Caf\xe9 cr\xe8me.avi"), std::string::npos) << got.body;
          EXPECT_EQ(got.body.find("\xc3"), std::string::npos) << got.body;
        }
      }
  }
}

}  // namespace
