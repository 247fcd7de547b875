// Indexing only some paths of the folders, as the follower does with what the file notices name.
#include <gtest/gtest.h>
#include <limits.h>

#include "clips.h"
#include "fixture_index.h"
#include "indexer.h"

namespace {

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? buf : p;
}

TEST(IndexPaths, OnlyTheGivenPathsUnderTheirDeepestFolderAreLookedAt) {
  std::string lib = temp_path("paths"), db = temp_path("paths_index") + ".db";
  const TestClip clip = {"a.mpg", "mpeg1video", "mpeg", "mpeg", "", "64x48"};
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  ASSERT_TRUE(make_clip(lib, clip));
  lib = real(lib);
  std::string bytes = read_file(lib + "/a.mpg");
  for (const char* d : {"/sub", "/twin"}) mkdir((lib + d).c_str(), 0755);
  for (const char* f : {"/sub/b.mpg", "/twin/c.mpg"}) write_file(lib + f, bytes);
  const std::vector<std::string> roots = {lib, lib + "/twin"};

  SqliteStore w;
  std::string error;
  IndexOptions opt;
  opt.log = fopen("/dev/null", "w");
  IndexStats st;
  ASSERT_TRUE(w.open(db, true, &error) && index_folders(w, roots, opt, &st, &error)) << error;
  ASSERT_EQ(st.added, 3u);

  // Added (named twice: on its own and by its folder), removed, added below the inner folder,
  // and one file added that no path names: it waits for a rescan.
  for (const char* f : {"/sub/new.mpg", "/twin/d.mpg", "/unnamed.mpg"}) write_file(lib + f, bytes);
  remove((lib + "/a.mpg").c_str());
  st = IndexStats();
  ASSERT_TRUE(index_paths(w, roots,
                          {lib + "/sub", lib + "/sub/new.mpg", lib + "/a.mpg", lib + "/twin/d.mpg", "/elsewhere/x.mpg"},
                          opt, &st, &error))
      << error;
  EXPECT_EQ(st.added, 2u);
  EXPECT_EQ(st.removed, 1u);
  EXPECT_EQ(st.read, 2u);
  SqliteStore r;
  Clip c;
  ASSERT_TRUE(r.open(db, false, &error)) << error;
  EXPECT_EQ(r.count(), 4u);
  std::string base = lib.substr(lib.find_last_of('/') + 1);
  EXPECT_TRUE(r.find_video("twin/d.mpg", &c));
  EXPECT_FALSE(r.find_video(encode_url_path(base + "/twin/d.mpg"), &c));
  EXPECT_TRUE(r.find_video(encode_url_path(base + "/sub/new.mpg"), &c));
  EXPECT_FALSE(r.find_video(encode_url_path(base + "/unnamed.mpg"), &c));

  // A folder gone: everything the index knew below it goes, nothing else.
  ASSERT_EQ(system(("rm -rf '" + lib + "/sub'").c_str()), 0);
  st = IndexStats();
  ASSERT_TRUE(index_paths(w, roots, {lib + "/sub"}, opt, &st, &error)) << error;
  EXPECT_EQ(st.removed, 2u);
  EXPECT_EQ(r.count(), 2u);
  fclose(opt.log);
  system(("rm -rf '" + lib + "'").c_str());
  remove_index(db);
}

}  // namespace
