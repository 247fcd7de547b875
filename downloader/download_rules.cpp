/*
 * Pure string rules for the download helper: splitting its command line in place, measuring a
 * result file's first line, finding an argument's extension, and from that building the save
 * dialog's filter list, initial folder, default name and tooltip, and the final target path. No
 * function allocates; each writes into room the caller sizes by the header's rules. The pointer
 * and length from dl_extension are what dl_filter and dl_target take.
 */
#include "download_rules.h"
#include <string.h>

const DlStrings kDlEnglish = {"All (*.*)|*.*", "Save as", "Downloading "};
const DlStrings kDlGerman = {"Alle Dateien (*.*)|*.*", "Speichern unter", "Download von "};

bool dl_is_open_switch(const char* last) { return strcmp(last, "-d") == 0; }

int dl_split_args(char* line, char** argv) {
  // Starting at -1 makes the first item, the program path, raise the count to 0 without being
  // stored; a line that is empty or all blanks leaves -1, which the return turns into 0.
  int count = -1;  // the first item is the program's own path
  char* p = line;
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* start;
    if (*p == '"') {
      start = ++p;
      while (*p && *p != '"') ++p;
    } else {
      start = p;
      while (*p && *p != ' ') ++p;
    }
    // This is read before the terminator overwrites it, because at the line's end there is nothing
    // to step past.
    bool more = *p != 0;
    *p = 0;
    if (count >= 0) argv[count] = start;
    ++count;
    if (!more) break;
    ++p;
  }
  return count < 0 ? 0 : count;
}

size_t dl_line_length(const char* data, size_t n) {
  size_t i = 0;
  while (i < n && data[i] != '\r' && data[i] != '\n' && data[i] != 0) ++i;
  return i;
}

const char* dl_extension(const char* arg, size_t* len) {
  const char* p = arg + strlen(arg);
  // Walking back from the end finds the last dot; a '/' or '\' met first means the dot belongs to
  // a folder, so "dir.x\clip" has no extension.
  while (p > arg) {
    char c = *--p;
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      const char* e = p + 1;
      const char* q = strchr(e, '"');
      *len = q ? size_t(q - e) : strlen(e);
      return e;
    }
  }
  *len = 0;
  // With no extension the pointer is the terminating NUL, so callers can still form an empty
  // string from it.
  return arg + strlen(arg);
}

size_t dl_filter(const char* ext, size_t ext_len, const DlStrings& s, char* out) {
  char* o = out;
  auto put = [&o](const char* t, size_t n) { memcpy(o, t, n); o += n; };
  if (ext_len == 0) {
    put(s.all_filter, strlen(s.all_filter));
  } else {
    // For "mpg" this writes "mpg (*.mpg)|*.mpg*", 18 bytes, and with the two closing NULs 20 are
    // returned. The trailing "*" also lets names such as "w.mpg2" match.
    put(ext, ext_len);
    put(" (*.", 4);
    put(ext, ext_len);
    put(")|*.", 4);
    put(ext, ext_len);
    put("*", 1);
  }
  // The dialog's list is NUL-separated pairs ended by an empty string.
  for (char* q = out; q < o; ++q)
    if (*q == '|') *q = 0;
  *o++ = 0;
  *o++ = 0;
  return size_t(o - out);
}

static bool usable_name_char(unsigned char c) {
  // Control characters and the listed characters make a name unusable; bytes from 0x80 up pass, so
  // accented names are kept.
  return c >= 0x20 && !strchr("\"\\/:*?<>|", c);
}

bool dl_dialog_place(const char* arg, char* folder, char* name, size_t name_room) {
  const char* slash = strrchr(arg, '\\');
  const char* n = slash ? slash + 1 : arg;
  folder[0] = 0;
  if (slash) {
    // The folder is everything before the last backslash, so "\a.flv" gives an empty folder yet
    // the function still returns true.
    memcpy(folder, arg, size_t(slash - arg));
    folder[slash - arg] = 0;
  }
  size_t len = strlen(n);
  // The comparison is strict to leave room for the NUL: with 12 bytes an 11-character name fits
  // and a 12-character one does not.
  bool usable = len < name_room;
  for (size_t i = 0; usable && i < len; ++i) usable = usable_name_char((unsigned char)n[i]);
  if (usable)
    memcpy(name, n, len + 1);
  else if (name_room)
    name[0] = 0;
  return slash != nullptr;
}

void dl_tooltip(const DlStrings& s, const char* arg, char* out) {
  // 63 characters plus the NUL fill the 64-byte buffer; the English prefix takes 12, leaving 51
  // for the argument, and the German one takes 13, leaving 50.
  const size_t room = 63;
  size_t p = strlen(s.tooltip_prefix);
  if (p > room) p = room;
  memcpy(out, s.tooltip_prefix, p);
  size_t a = strlen(arg);
  if (a > room - p) a = room - p;
  memcpy(out + p, arg, a);
  out[p + a] = 0;
}

// Letter case as Windows-1252 file names ignore it: ASCII and the accented letters.
static unsigned char fold(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 16;
  if (c == 0x9F) return 0xFF;
  return c;
}

void dl_target(const char* chosen, const char* ext, size_t ext_len, char* out) {
  size_t n = strlen(chosen);
  memcpy(out, chosen, n);
  bool has = ext_len == 0;
  // The dot must sit just before the last ext_len characters and the path must be longer than
  // that. So "mpg" becomes "mpg.mpg", ".mpg" stays as it is, and "clip.MPG" matches "mpg" through
  // fold.
  if (!has && n > ext_len && chosen[n - ext_len - 1] == '.') {
    has = true;
    for (size_t i = 0; has && i < ext_len; ++i)
      has = fold((unsigned char)chosen[n - ext_len + i]) == fold((unsigned char)ext[i]);
  }
  if (!has) {
    out[n++] = '.';
    memcpy(out + n, ext, ext_len);
    n += ext_len;
  }
  out[n] = 0;
}
