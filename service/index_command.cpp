/*
 * Runs the index command. It reads --db, --limit and the folder arguments, opens the store for
 * writing and indexes the folders into it. It then prints a one-line summary of counts and timings
 * to stderr. It returns 2 on a usage error, 1 when the store cannot be opened or indexing fails,
 * and 0 otherwise.
 */
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "commands.h"
#include "indexer.h"
#include "open_store.h"

int index_command(int argc, char** argv) {
  std::string db;
  std::vector<std::string> dirs;
  IndexOptions opt;
  opt.terminal = isatty(2);
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long n = 0;
    // --db or --limit given as the last argument has no value to take.
    if ((a == "--db" || a == "--limit") && !v) {
      fprintf(stderr, "kvs-service: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    // A --limit value that parse_number rejects falls through to the next branch and is reported
    // as a bad option. A lone "-" is taken as a folder.
    if (a == "--db") db = argv[++i];
    else if (a == "--limit" && parse_number(v, &n)) opt.limit = (size_t)n, ++i;
    else if (a.size() > 1 && a[0] == '-') {
      fprintf(stderr, "kvs-service: bad option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else dirs.push_back(a);
  }
  // Both a store and at least one folder are required.
  if (db.empty() || dirs.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  std::unique_ptr<WritableStore> opened = open_store(db, true, &error);
  if (!opened) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  IndexStats st;
  if (!index_folders(*opened, dirs, opt, &st, &error)) {
    fprintf(stderr, "kvs-service: %s\n", error.c_str());
    return 1;
  }
  print_index_summary(stderr, st);
  return 0;
}

// The rate and the shares are printed as 0 when no time was measured, so a zero duration is never
// divided by: 200 files read in 4 s show 50.0 files/s.
void print_index_summary(FILE* out, const IndexStats& st) {
  fprintf(out,
          "kvs-service: %zu added, %zu changed, %zu unchanged, %zu removed, %zu skipped; %zu files read in %.2f s"
          " (%.1f files/s; probing %.0f%%, thumbnails %.0f%%)\n",
          st.added, st.updated, st.unchanged, st.removed, st.skipped, st.read, st.seconds,
          st.seconds > 0 ? st.read / st.seconds : 0.0, st.seconds > 0 ? 100 * st.probe_seconds / st.seconds : 0.0,
          st.seconds > 0 ? 100 * st.thumb_seconds / st.seconds : 0.0);
  fflush(out);
}

