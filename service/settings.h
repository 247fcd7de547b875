// The settings file of an installed service (/etc/kvs-service/kvs-service.conf): `key = value`
// lines, `#` comments and blank lines. Each key stands for a command-line option of `run`, so the
// file and the command line mean the same things and the command line wins.
#pragma once
#include <string>
#include <vector>

struct Settings {
  std::vector<std::string> options;  // option and value pairs: "--db", "/var/lib/...", ...
  std::vector<std::string> folders;
};

// false with a message naming the line for a line that is no setting or a key not known.
bool read_settings(const std::string& path, Settings* out, std::string* error);
