/*
 * Looks up the six video formats by request key, and hands out the whole table, whose order gives
 * each format its index.
 */
#include "clip.h"

namespace {

const FormatInfo kFormats[] = {
    {"avi", "video/x-msvideo", "avi"},
    {"flash", "video/x-flv", "flv"},
    {"mpeg", "video/mpeg", "mpeg"},
    {"msmedia", "video/x-ms-wmv", "wmv"},
    {"quicktime", "video/quicktime", "mov"},
    {"realmedia", "application/vnd.rn-realmedia", "rm"},
};

}  // namespace

// Exact, case-sensitive match; the pointer returned points into the static table.
const FormatInfo* format_info(const std::string& key) {
  for (const FormatInfo& f : kFormats)
    if (key == f.key) return &f;
  return nullptr;
}

const FormatInfo* all_formats(size_t* count) {
  *count = sizeof kFormats / sizeof kFormats[0];
  return kFormats;
}
