// Addresses that come from the network are opened or fetched only when they are web addresses:
// anything else (a local path, a share, file:) could make the shell run a program.
#pragma once

inline bool kvs_is_web_address(const char* s) {
  auto starts = [s](const char* p) {
    const char* q = s;
    for (; *p; ++p, ++q) {
      char c = *q;
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != *p) return false;
    }
    return true;
  };
  return s && (starts("http://") || starts("https://"));
}
