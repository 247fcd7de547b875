// The commands of kvs-service, each with its own options; main() picks one by its first word.
#pragma once
#include <cstdio>

struct IndexStats;

extern const char kUsage[];

// "index": builds or refreshes the video index. argv holds what follows the word.
int index_command(int argc, char** argv);
// "run": indexes folders, then answers searches while it follows them. argv as for index.
int run_command(int argc, char** argv);
// "serve": answers searches from the index. argv[0] is the word itself.
int serve_command(int argc, char** argv);

// A whole, non-negative decimal number.
bool parse_number(const char* s, long* out);

// The closing line of an index run: what was added, changed, removed and skipped, and the rate.
void print_index_summary(FILE* out, const IndexStats& stats);
