// What a video file holds, read by its content (libavformat), and its thumbnail (libavcodec).
#pragma once
#include <cstdint>
#include <string>

struct MediaInfo {
  std::string format;  // one of the six format keys
  std::string title;   // the file's own title tag (as stored: UTF-8 mostly); empty when none
  int duration = 0;    // seconds, rounded
  int width = 0, height = 0;
  std::string thumb;   // JPEG, kThumbWidth wide, aspect kept
  int thumb_width = 0, thumb_height = 0;
  double probe_seconds = 0, thumb_seconds = 0;  // where the time went
  // Not read at all (permission denied, an I/O error): the file says nothing about itself
  // yet, so it is to be tried again rather than remembered as no video.
  bool unreadable = false;
};

constexpr int kThumbWidth = 120;

// false with a short reason when the file is not a readable video of one of the six formats
// (not a video, another format, no picture can be decoded) or cannot be read at all
// (out->unreadable, the reason says why: "cannot be read (Permission denied)").
bool read_media(const std::string& path, MediaInfo* out, std::string* why);
