// A clip as the service answers with it, and the six video formats a search can ask for.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct Clip {
  std::string title;
  std::string keywords;
  std::string format;      // a request value: avi, flash, mpeg, msmedia, quicktime, realmedia
  std::string name;        // served as /videos/<name>: the clip file's own name
  std::string path;        // the clip file on disk
  std::string root;        // the folder it was indexed from; only files below it are served
  std::string thumb_name;  // served as /thumbs/<thumb_name>; empty when the clip has none
  std::string thumb_path;
  std::string summary;
  int thumb_width = 0;  // from the thumbnail's JPEG header; 0 when unknown
  int thumb_height = 0;
  int width = 120;
  int height = 90;
  int duration = 0;  // seconds
  uint64_t size = 0;  // bytes of the clip file
};

// The six formats a request can ask for, with what a reply and a download say about them.
struct FormatInfo {
  const char* key;        // request value and reply FileFormat text
  const char* mime;       // Content-Type of the clip's bytes
  const char* extension;  // usual file extension, without dot
};
const FormatInfo* format_info(const std::string& key);  // 0 for an unknown key
const FormatInfo* all_formats(size_t* count);
