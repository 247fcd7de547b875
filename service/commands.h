// The commands of kvs-service, each with its own options; main() picks one by its first word.
#pragma once

extern const char kUsage[];

// "index": builds or refreshes the video index. argv holds what follows the word.
int index_command(int argc, char** argv);
// "serve": answers searches from the index. argv[0] is the word itself.
int serve_command(int argc, char** argv);

// A whole, non-negative decimal number.
bool parse_number(const char* s, long* out);
