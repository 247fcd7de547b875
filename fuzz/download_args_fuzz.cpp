// The download helper's command line and name rules on arbitrary bytes: every argument lies
// inside the split buffer, and each rule stays within the room its size function promises.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "download_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line(data, data + size);
  // The added zero makes the bytes a C string, and strlen stops at the first zero byte, so
  // anything after one never reaches the rules.
  line.push_back(0);
  size_t len = strlen(line.data());
  // The vector is sized exactly by dl_max_args, so the count check below catches a split that
  // returns more arguments than promised.
  std::vector<char*> argv(dl_max_args(len));
  int argc = dl_split_args(line.data(), argv.data());
  if (argc < 0 || size_t(argc) > argv.size()) abort();

  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    // An argument may start at the terminator itself, which makes it an empty argument.
    if (arg < line.data() || arg > line.data() + len) abort();
    size_t arg_len = strlen(arg);
    if (arg + arg_len > line.data() + len) abort();
    dl_is_open_switch(arg);

    size_t ext_len = 0;
    const char* ext = dl_extension(arg, &ext_len);
    if (ext < arg || ext + ext_len > arg + arg_len) abort();
    if (memchr(ext, '"', ext_len) || memchr(ext, '\\', ext_len) || memchr(ext, '/', ext_len)) abort();

    std::vector<char> filter(dl_filter_size(ext_len));
    if (dl_filter(ext, ext_len, kDlGerman, filter.data()) > filter.size()) abort();

    // The folder gets only the argument's length plus a terminator, and the name buffer is large;
    // both results must still be no longer than the argument.
    std::vector<char> folder(arg_len + 1);
    char name[10000];
    dl_dialog_place(arg, folder.data(), name, sizeof name);
    if (strlen(name) > arg_len || strlen(folder.data()) > arg_len) abort();

    char tip[64];
    dl_tooltip(kDlEnglish, arg, tip);
    if (strlen(tip) > 63) abort();

    // Room for the argument, the extension, a separating byte and the terminator; the check
    // catches a result that fills or passes it.
    std::vector<char> target(arg_len + ext_len + 2);
    dl_target(arg, ext, ext_len, target.data());
    if (strlen(target.data()) >= target.size()) abort();
  }
  return 0;
}
