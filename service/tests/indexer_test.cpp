// Indexing folders of real clips: what is read from each file, what is skipped, and what a
// second run does after files were renamed, deleted, changed or added.
#include "indexer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "clips.h"
#include "fixture_index.h"
#include "request.h"

namespace {

// Each case pairs raw bytes with the Windows-1252 bytes expected. Valid UTF-8 is recoded, and text
// that is not UTF-8 is kept byte for byte. Control characters become spaces. A byte with no
// Windows-1252 character (0x81, 0x8D, 0x8F, 0x90, 0x9D), or a UTF-8 character Windows-1252 lacks,
// becomes one "?".
TEST(IndexTexts, NamesAndTagsBecomeWindows1252Titles) {
  struct Case {
    const char* in;
    const char* out;
  } texts[] = {
      {"plain", "plain"},
      {"Caf\xc3\xa9 \xe2\x82\xac" "5", "Caf\xe9 \x80" "5"},  // UTF-8, the euro sign too
      {"Caf\xe9", "Caf\xe9"},                             // not UTF-8: taken as it is
      {"two\nlines\tand\x01", "two lines and "},
      {"odd\x81\x8d\x8f\x90\x9d\xe9", "odd?????\xe9"},  // no characters of Windows-1252
      {"\xe6\x97\xa5 day", "? day"},                          // UTF-8 that Windows-1252 lacks
  };
  for (const Case& c : texts) EXPECT_EQ(to_windows1252(c.in), c.out) << c.in;
  // The extension goes, underscores, hyphens and dots become spaces, and the first letter is
  // raised. Separators at either end vanish ("__x__.mov" gives "X"). A name that is only ".avi"
  // keeps its word ("Avi").
  Case names[] = {
      {"harbour_at-night.avi", "Harbour at night"},
      {"Mountain.Railway.flv", "Mountain Railway"},
      {"__x__.mov", "X"},
      {"no-extension", "No extension"},
      {".avi", "Avi"},
  };
  for (const Case& c : names) EXPECT_EQ(title_from_name(c.in), c.out) << c.in;
}

// A read-only open refuses a missing file, a text file named .db and a real SQLite database that
// lacks the index's tables. Each error names the path.
TEST(IndexFile, WhatIsNoIndexIsRefusedWithAMessage) {
  std::string text = temp_path("text") + ".db", other = temp_path("other") + ".db";
  write_file(text, "not a database at all, but long enough to be looked at as one\n");
  ASSERT_EQ(system(("sqlite3 '" + other + "' 'CREATE TABLE t(x)'").c_str()), 0);
  for (const std::string& path : {temp_path("missing") + ".db", text, other}) {
    SqliteStore store;
    std::string error;
    EXPECT_FALSE(store.open(path, false, &error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  SqliteStore w;
  std::string error;
  // A write open of the text file is refused too, rather than taking the file over as an index.
  EXPECT_FALSE(w.open(text, true, &error));
  EXPECT_FALSE(error.empty());
  remove(text.c_str());
  remove(other.c_str());
}

class Indexing : public ::testing::Test {
 protected:
  // The clips are made once with ffmpeg for the whole suite. SetUp copies them for each test, so a
  // test may rename, delete or add files without touching the others.
  static void SetUpTestSuite() {
    library = temp_path("library");
    ASSERT_TRUE(make_library(library)) << "ffmpeg could not make the clips";
    // Not videos, or not whole ones: a text file, a clip cut after its first kilobyte, and
    // random bytes named like a video.
    write_file(library + "/notes.txt", "not a video\n");
    // The first 1024 bytes of a real AVI clip: a file with a valid start but no whole video.
    write_file(library + "/trains/cut.avi", read_file(library + "/harbour_at_night.avi").substr(0, 1024));
    std::string noise;
    // The bytes follow from the loop index alone, so each run writes the same noise and the skip
    // can be repeated.
    for (int i = 0; i < 5000; ++i) noise += (char)(i * 7919 % 251);
    write_file(library + "/noise.mov", noise);
  }
  static void TearDownTestSuite() { system(("rm -rf '" + library + "'").c_str()); }
  void SetUp() override {
    dir = temp_path("lib");
    ASSERT_EQ(system(("cp -r '" + library + "' '" + dir + "'").c_str()), 0);
    db = temp_path("index") + ".db";
    log_path = temp_path("log");
  }
  void TearDown() override {
    system(("rm -rf '" + dir + "'").c_str());
    remove_index(db);
    remove(log_path.c_str());
  }

  // One index run over the copy of the library; its log lines in `log`.
  IndexStats run(size_t limit = 0) {
    // The same db is opened for writing on every call, so a second call works on what the first
    // left. The log is truncated with "w", so `log` holds only this run's lines.
    SqliteStore w;
    std::string error;
    IndexStats st;
    EXPECT_TRUE(w.open(db, true, &error)) << error;
    IndexOptions opt;
    opt.log = fopen(log_path.c_str(), "w");
    opt.limit = limit;
    EXPECT_TRUE(index_folders(w, {dir}, opt, &st, &error)) << error;
    fclose(opt.log);
    log = read_file(log_path);
    return st;
  }
  std::vector<std::string> names(const std::string& raw) {
    SqliteStore r;
    std::string error;
    SearchResult found;
    EXPECT_TRUE(r.open(db, false, &error)) << error;
    EXPECT_TRUE(run_search(r, parse_search_request(raw), &found, &error)) << error;
    std::vector<std::string> out;
    // Hit names are the folder's label, a '/', then the URL-encoded relative path. The label is
    // dropped and the list sorted, so cases compare paths and not rank order.
    for (const Clip& c : found.hits) out.push_back(c.name.substr(c.name.find('/') + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
  Clip video(const std::string& rel) {
    SqliteStore r;
    std::string error;
    Clip c;
    EXPECT_TRUE(r.open(db, false, &error)) << error;
    // The last part of dir is the label the index gives the folder, so a video's name is that
    // label plus its relative path, URL-encoded.
    std::string base = dir.substr(dir.find_last_of('/') + 1);
    EXPECT_TRUE(r.find_video(encode_url_path(base + "/" + rel), &c)) << rel;
    return c;
  }

  static std::string library;
  std::string dir, db, log_path, log;
};
std::string Indexing::library;

TEST_F(Indexing, ReadsEachFormatByContentAndSkipsWhatIsNoVideo) {
  IndexStats st = run();
  // Nine files in all: the six clips are added and the three non-videos skipped, matching "9 of 9
  // files" in the log.
  EXPECT_EQ(st.added, 6u);
  EXPECT_EQ(st.skipped, 3u);
  for (const char* bad : {"/notes.txt: ", "/trains/cut.avi: ", "/noise.mov: "})
    EXPECT_NE(log.find("skipped " + dir + bad), std::string::npos) << log;
  EXPECT_NE(log.find("indexing: 9 of 9 files"), std::string::npos) << log;

  for (const TestClip& s : kLibraryClips) {
    Clip c = video(s.file);
    EXPECT_EQ(c.format, s.format) << s.file;
    EXPECT_EQ(c.duration, 1) << s.file;
    EXPECT_EQ(std::to_string(c.width) + "x" + std::to_string(c.height), s.size) << s.file;
    EXPECT_EQ(c.thumb_width, 120) << s.file;
    // Thumbnails are 120 wide and keep the clip's shape. For 128x72, 72*120/128 = 67.5, which
    // becomes 68.
    EXPECT_EQ(c.thumb_height, std::string(s.size) == "128x72" ? 68 : 90) << s.file;  // shape kept
    EXPECT_EQ(c.size, read_file(dir + "/" + s.file).size()) << s.file;
  }
  // Titles: the file's own tag (as Windows-1252), else its name made readable.
  EXPECT_EQ(video("city.wmv").title, "Stadtrundfahrt M\xfcnchen Stra\xdf" "e");
  EXPECT_EQ(video("trains/Mountain.Railway.flv").title, "Mountain Railway");
  EXPECT_EQ(video("harbour_at_night.avi").title, "Harbour at night");
  // The format comes from the content: an avi clip named .mpg is still avi.
  ASSERT_EQ(rename((dir + "/harbour_at_night.avi").c_str(), (dir + "/harbour.mpg").c_str()), 0);
  // The renamed file is a new path, so this run reads it again and its format comes from its
  // bytes.
  run();
  EXPECT_EQ(video("harbour.mpg").format, "avi");
}

TEST_F(Indexing, SearchFindsTagsNamesAndFolders) {
  run();
  struct Case {
    const char* query;
    std::vector<std::string> names;
  } cases[] = {
      {"query=munchen", {"city.wmv"}},
      {"query=strasse", {"city.wmv"}},
      {"query=M%fcnchen", {"city.wmv"}},
      {"query=railway", {"trains/Mountain.Railway.flv"}},
      {"query=trains", {"trains/Mountain.Railway.flv", "trains/c%2B%2B%20lesson.mpg"}},
      {"query=c%2B%2B", {"trains/c%2B%2B%20lesson.mpg"}},
      {"query=tom%20%26%20jerry", {"wide.mov"}},
      {"query=night&format=avi", {"harbour_at_night.avi"}},
      {"query=night&format=mpeg", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names(c.query), c.names) << c.query;
}

TEST_F(Indexing, SecondRunReadsOnlyWhatChanged) {
  run();
  ASSERT_EQ(rename((dir + "/news.rm").c_str(), (dir + "/trains/radio news.rm").c_str()), 0);
  ASSERT_EQ(unlink((dir + "/wide.mov").c_str()), 0);
  ASSERT_TRUE(make_clip(dir, TestClip{"city.wmv", "wmv2", "asf", "msmedia", "Harbour tour", "64x48"}));
  IndexStats st = run();
  // The unchanged non-videos are not read again, so nothing is skipped this time.
  EXPECT_EQ(st.read, 2u);  // the renamed clip and the changed one; the skipped files stay skipped
  EXPECT_EQ(st.added, 1u);
  EXPECT_EQ(st.updated, 1u);
  // Two removed: news.rm under its old path, and the deleted wide.mov. Three unchanged: the six
  // clips minus the deleted, renamed and rewritten ones.
  EXPECT_EQ(st.removed, 2u);
  EXPECT_EQ(st.unchanged, 3u);
  EXPECT_EQ(st.skipped, 0u);
  EXPECT_EQ(names("query=radio"), (std::vector<std::string>{"trains/radio%20news.rm"}));
  EXPECT_EQ(names("query=news"), (std::vector<std::string>{"trains/radio%20news.rm"}));
  EXPECT_EQ(names("query=jerry"), std::vector<std::string>{});
  // city.wmv's new tag "Harbour tour" now matches, and its old München tag no longer does.
  EXPECT_EQ(names("query=harbour"), (std::vector<std::string>{"city.wmv", "harbour_at_night.avi"}));
  EXPECT_EQ(names("query=munchen"), std::vector<std::string>{});
  // Nothing changed: nothing is read.
  st = run();
  EXPECT_EQ(st.read, 0u);
  EXPECT_EQ(st.unchanged, 5u);
}

TEST_F(Indexing, AStoppedRunIsCompletedByTheNext) {
  // A run that ends early (here: after two files) leaves what it did in the index.
  IndexStats st = run(2);
  EXPECT_EQ(st.read, 2u);
  SqliteStore r;
  std::string error;
  ASSERT_TRUE(r.open(db, false, &error)) << error;
  size_t first = r.count();
  // At most two, since a file read in the stopped run may have been a skipped non-video.
  EXPECT_LE(first, 2u);
  st = run();
  // Seven reads: the nine files minus the two the stopped run already handled. The index then
  // holds all six clips.
  EXPECT_EQ(st.read, 7u);
  EXPECT_EQ(r.count(), 6u);
  EXPECT_EQ(names("query=harbour"), (std::vector<std::string>{"harbour_at_night.avi"}));
}

TEST_F(Indexing, FoldersGivenTogetherKeepTheirVideosApart) {
  // dir/twin/<dir's name>/ lies inside dir and has dir's name; dir is given twice.
  std::string base = dir.substr(dir.find_last_of('/') + 1), twin = dir + "/twin/" + base;
  // The twin is both a second folder and a subfolder of dir, and it bears dir's last name.
  ASSERT_EQ(system(("mkdir -p '" + twin + "' && cp '" + dir + "/news.rm' '" + twin + "/news.rm'").c_str()), 0);
  SqliteStore w;
  std::string error;
  IndexStats st;
  IndexOptions opt;
  opt.log = fopen(log_path.c_str(), "w");
  ASSERT_TRUE(w.open(db, true, &error) && index_folders(w, {dir, twin, dir}, opt, &st, &error)) << error;
  fclose(opt.log);
  // dir given twice counts once. The twin adds its news.rm under the label base-2, giving six plus
  // one.
  EXPECT_EQ(st.added, 7u) << read_file(log_path);
  SqliteStore r;
  Clip c;
  ASSERT_TRUE(r.open(db, false, &error)) << error;
  EXPECT_EQ(r.count(), 7u);
  ASSERT_TRUE(r.find_video(encode_url_path(base + "-2/news.rm"), &c));
  EXPECT_EQ(c.path, twin + "/news.rm");
  // The twin's file is indexed only under its own label, not again through dir.
  EXPECT_FALSE(r.find_video(encode_url_path(base + "/twin/" + base + "/news.rm"), &c));
  EXPECT_EQ(video("news.rm").format, "realmedia");
  // The same again: nothing moves from one folder to the other.
  opt.log = fopen(log_path.c_str(), "w");
  st = IndexStats();
  ASSERT_TRUE(index_folders(w, {dir, twin}, opt, &st, &error)) << error;
  fclose(opt.log);
  EXPECT_EQ(st.read, 0u);
  // Labels stay with their folders across runs, so nothing is read or moved.
  EXPECT_EQ(st.unchanged, 7u);
}

TEST_F(Indexing, LinkedFoldersAreNamedForWhatTheyAreAndElementaryStreamsTimed) {
  // An elementary MPEG video stream states no duration of its own.
  ASSERT_TRUE(make_clip(dir, TestClip{"stream.m2v", "mpeg2video", "mpeg2video", "mpeg", "", "64x48"}));
  ASSERT_EQ(symlink((dir + "/trains").c_str(), (dir + "/inside").c_str()), 0);
  ASSERT_EQ(symlink(library.c_str(), (dir + "/outside").c_str()), 0);
  IndexStats st = run();
  // Neither link adds a video: the six clips plus stream.m2v make seven.
  EXPECT_EQ(st.added, 7u);
  EXPECT_NE(log.find("skipped " + dir + "/inside: a link to a folder inside the folder, not followed"),
            std::string::npos) << log;
  EXPECT_NE(log.find("skipped " + dir + "/outside: a link to a folder outside the folder, not followed"),
            std::string::npos) << log;
  Clip stream = video("stream.m2v");
  EXPECT_EQ(stream.format, "mpeg");
  EXPECT_EQ(stream.duration, 1);
  EXPECT_EQ(stream.thumb_width, 120);
}

TEST_F(Indexing, AnIndexInsideTheFolderIsLeftOut) {
  remove_index(db);
  db = dir + "/library.db";
  IndexStats st = run();
  // The index file inside the folder is not counted among the skipped files and is never logged.
  EXPECT_EQ(st.skipped, 3u);
  EXPECT_EQ(log.find("library.db"), std::string::npos) << log;
  // Writing the index during the first run must not make it look changed or new to the second.
  st = run();
  EXPECT_EQ(st.read, 0u);
  EXPECT_EQ(log.find("library.db"), std::string::npos) << log;
}

}  // namespace
