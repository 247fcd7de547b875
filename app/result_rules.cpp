/*
 * Builds the download helper's quoted arguments and Open parameters, reads numbered lines of
 * result-file bytes and tests names for an extension.
 */
#include "result_rules.h"

void kvs_append_argument(KvsText& args, const char* name) {
  args.append(" \"");
  args.append(name);
  args.append("\"");
}

void kvs_open_parameters(KvsText& params, const char* args, int selected) {
  params.append(args);
  if (selected <= 1) params.append(" -d");
}

void kvs_result_line(const char* data, size_t n, int index, KvsText& line) {
  size_t i = 0;
  for (int at = 1;; ++at) {
    size_t start = i;
    while (i < n && data[i] != '\r' && data[i] != '\n' && data[i] != 0) ++i;
    if (at == index) {
      line.append(data + start, i - start);
      return;
    }
    // A zero byte or the end ends this line and every later one is empty.
    if (i >= n || data[i] == 0) return;
    if (data[i] == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
    ++i;
  }
}

bool kvs_has_extension(const char* name) {
  const char* dot = 0;
  for (const char* p = name; *p; ++p) {
    if (*p == '.') dot = p;
    else if (*p == '\\' || *p == '/') dot = 0;
  }
  // "v.1\\clip" has no extension, since the slash clears the dot, and neither has "clip.\"".
  return dot && dot[1] && dot[1] != '"';
}
