/*
 * Reads a folder's catalogue.txt into Clip records and writes them into a store. load_catalogue
 * parses each tab-separated line and checks the format and that the named clip and thumbnail are
 * regular files. It takes the thumbnail's size from the JPEG header and stops at the first bad
 * line. import_catalogue then empties the store and adds the folder as root inside one
 * transaction. It stores each clip under its resolved path, with URL-encoded names, its
 * modification time and its thumbnail bytes.
 */
#include "catalogue.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Returns an empty string when realpath fails, for instance on a missing file.
std::string real_path(const std::string& p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Starts with one empty field, so a line always gives at least one. "a\t\tb" gives three fields
// with an empty middle one. A trailing tab adds an empty last field, which is how an empty
// thumbnail is written.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// "clips/a.mp4" gives "a.mp4". A path ending in '/' gives an empty name, which load_catalogue
// rejects.
std::string base_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool regular_file(const std::string& path, uint64_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = (uint64_t)st.st_size;
  return true;
}

// Width and height from a JPEG's first start-of-frame marker.
bool jpeg_size(const std::string& path, int* w, int* h) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char b[65536];
  size_t n = fread(b, 1, sizeof b, f);
  fclose(f);
  if (n < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  size_t i = 2;
  // Only the first 64 KiB of the file are read. After the FF D8 start marker, each segment is FF,
  // a marker byte and a big-endian length that counts its own two bytes, so the next marker sits
  // at i + 2 + len. The test i + 9 < n keeps every byte read, up to i + 8, inside what was read.
  while (i + 9 < n) {
    if (b[i] != 0xFF) return false;
    unsigned char m = b[i + 1];
    size_t len = (size_t)b[i + 2] << 8 | b[i + 3];
    // C0 to CF are start-of-frame markers, apart from C4, C8 and CC. A frame's payload is length,
    // precision, height, width. FF C0 00 11 08 01 E0 02 80 gives height 0x01E0 = 480 and width
    // 0x0280 = 640.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      *h = b[i + 5] << 8 | b[i + 6];
      *w = b[i + 7] << 8 | b[i + 8];
      return true;
    }
    i += 2 + len;
  }
  return false;
}

bool to_int(const std::string& s, int* out) {
  if (s.empty()) return true;  // keeps the default
  char* end = nullptr;
  long v = strtol(s.c_str(), &end, 10);
  // "12x", negative values and values above 1000000 are refused.
  if (*end || v < 0 || v > 1000000) return false;
  *out = (int)v;
  return true;
}

}  // namespace

const Clip* Catalogue::find_video(const std::string& name) const {
  for (const Clip& c : clips)
    if (c.name == name) return &c;
  return nullptr;
}

// Clips without a thumbnail are skipped, so an empty name finds nothing.
const Clip* Catalogue::find_thumb(const std::string& name) const {
  for (const Clip& c : clips)
    if (!c.thumb_name.empty() && c.thumb_name == name) return &c;
  return nullptr;
}

bool load_catalogue(const std::string& dir, Catalogue& out, std::string& error) {
  out.dir = dir;
  out.clips.clear();
  std::string file = dir + "/catalogue.txt";
  FILE* f = fopen(file.c_str(), "rb");
  if (!f) {
    error = "cannot read " + file;
    return false;
  }
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);

  size_t pos = 0;
  int line_no = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // Every line is counted, skipped ones too, so error messages give the line number as an editor
    // shows it. A last line without a newline is still read.
    ++line_no;
    // Files with CRLF line ends work too.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;

    std::string where = file + ":" + std::to_string(line_no) + ": ";
    std::vector<std::string> v = split_tabs(line);
    if (v.size() < 5 || v.size() > 9) {
      error = where + "expected 5 to 9 tab-separated fields";
      return false;
    }
    Clip c;
    c.title = v[0];
    c.keywords = v[1];
    c.format = v[2];
    if (!format_info(c.format)) {
      error = where + "unknown format '" + c.format + "'";
      return false;
    }
    c.path = dir + "/" + v[3];
    c.name = base_name(v[3]);
    if (c.name.empty() || !regular_file(c.path, &c.size)) {
      error = where + "missing clip file " + c.path;
      return false;
    }
    if (!v[4].empty()) {
      c.thumb_path = dir + "/" + v[4];
      c.thumb_name = base_name(v[4]);
      if (c.thumb_name.empty() || !regular_file(c.thumb_path, nullptr)) {
        error = where + "missing thumbnail file " + c.thumb_path;
        return false;
      }
      // A file that is not a JPEG, or has no frame marker in its first 64 KiB, leaves the
      // thumbnail size as it was.
      jpeg_size(c.thumb_path, &c.thumb_width, &c.thumb_height);
    }
    if ((v.size() > 5 && !to_int(v[5], &c.width)) || (v.size() > 6 && !to_int(v[6], &c.height)) ||
        (v.size() > 7 && !to_int(v[7], &c.duration))) {
      error = where + "width, height and duration must be whole numbers";
      return false;
    }
    if (v.size() > 8) c.summary = v[8];
    out.clips.push_back(c);
  }
  return true;
}

bool import_catalogue(WritableStore& store, const Catalogue& cat, std::string* error) {
  std::string root = real_path(cat.dir);
  if (!store.begin() || !store.clear() || !store.add_root(root)) return *error = store.last_error(), false;
  for (const Clip& c : cat.clips) {
    IndexedVideo v;
    v.clip = c;
    // Paths are resolved with realpath and become empty if that fails. Names are stored in
    // encode_url_path form, and that form is what the store's find_video and find_thumb then
    // match.
    v.clip.path = real_path(c.path);
    v.clip.name = encode_url_path(c.name);
    v.clip.thumb_name = encode_url_path(c.thumb_name);
    v.root = root;
    struct stat st;
    // The modification time is stored in nanoseconds since the epoch. If stat fails, v.mtime keeps
    // its default.
    if (stat(c.path.c_str(), &st) == 0) v.mtime = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    if (!c.thumb_path.empty()) {
      FILE* f = fopen(c.thumb_path.c_str(), "rb");
      char buf[65536];
      size_t n;
      while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) v.thumb.append(buf, n);
      if (f) fclose(f);
    }
    if (!store.put_video(v)) return *error = c.name + ": " + store.last_error(), false;
  }
  // The commit comes before optimize. If either fails, the error is the store's last error.
  return (store.commit() && store.optimize()) || (*error = store.last_error(), false);
}
