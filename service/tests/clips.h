// Real short clips made by ffmpeg at test time: tiny pictures, one second, so a folder of them
// costs well under a second.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <string>

struct TestClip {
  const char* file;    // relative to the folder
  const char* codec;   // ffmpeg video encoder
  const char* muxer;   // ffmpeg container
  const char* format;  // the format key the index should give it
  const char* title;   // title tag (UTF-8), or empty
  const char* size;    // picture size
};

// One clip of each of the six formats, some in a subfolder, some with a title tag, one wide.
const TestClip kLibraryClips[] = {
    {"harbour_at_night.avi", "mpeg4", "avi", "avi", "", "64x48"},
    {"trains/Mountain.Railway.flv", "flv", "flv", "flash", "", "64x48"},
    {"city.wmv", "wmv2", "asf", "msmedia", "Stadtrundfahrt M\xc3\xbcnchen Stra\xc3\x9f" "e", "64x48"},
    {"trains/c++ lesson.mpg", "mpeg1video", "mpeg", "mpeg", "", "64x48"},
    {"wide.mov", "mpeg4", "mov", "quicktime", "Tom & Jerry in widescreen", "128x72"},
    {"news.rm", "rv10", "rm", "realmedia", "", "64x48"},
};

inline bool make_clip(const std::string& dir, const TestClip& c) {
  std::string path = dir + "/" + c.file;
  std::string parent = path.substr(0, path.find_last_of('/'));
  mkdir(parent.c_str(), 0755);
  std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=" + std::string(c.size) +
                    ":rate=25 -t 1 -c:v " + c.codec + " -f " + c.muxer;
  if (*c.title) cmd += " -metadata title='" + std::string(c.title) + "'";
  cmd += " '" + path + "'";
  return system(cmd.c_str()) == 0;
}

inline bool make_library(const std::string& dir) {
  mkdir(dir.c_str(), 0755);
  for (const TestClip& c : kLibraryClips)
    if (!make_clip(dir, c)) return false;
  return true;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  char buf[65536];
  size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) fclose(f);
  return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f) fwrite(bytes.data(), 1, bytes.size(), f), fclose(f);
}
