/*
 * Reads a settings file of `key = value` lines into Settings. Each option key appends its
 * command-line option and value to options, and each folder key appends to folders, so repeated
 * keys are all kept in file order. Blank lines and lines starting with '#' are skipped. The first
 * bad line stops the read with an error that gives the path and line number.
 */
#include "settings.h"

#include <fstream>

namespace {

struct Key {
  const char* name;
  const char* option;  // null: a folder to follow
};

constexpr Key kKeys[] = {
    {"folder", nullptr},          {"index", "--db"},       {"listen", "--host"},
    {"port", "--port"},           {"allow", "--allow"},    {"base_url", "--base-url"},
    {"rescan", "--rescan"},       {"access_log", "--access-log"},
};

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  size_t e = s.find_last_not_of(" \t\r");
  // A line of only blanks gives an empty string, which the caller skips.
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

bool read_settings(const std::string& path, Settings* out, std::string* error) {
  std::ifstream in(path);
  if (!in) return *error = "cannot read " + path, false;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string text = trimmed(line);
    if (text.empty() || text[0] == '#') continue;
    size_t eq = text.find('=');
    std::string key = trimmed(text.substr(0, eq == std::string::npos ? text.size() : eq));
    // Only the first '=' splits the line, so "a = b=c" gives the value "b=c".
    std::string value = eq == std::string::npos ? "" : trimmed(text.substr(eq + 1));
    const Key* k = nullptr;
    for (const Key& c : kKeys)
      if (key == c.name) k = &c;
    std::string where = path + ":" + std::to_string(number) + ": ";
    // A missing '=' is reported before an unknown key, so a bare word gets this message.
    if (eq == std::string::npos) return *error = where + "not a `key = value` line", false;
    if (!k) return *error = where + "unknown setting \"" + key + "\"", false;
    if (value.empty()) return *error = where + key + " needs a value", false;
    if (k->option) {
      out->options.push_back(k->option);
      out->options.push_back(value);
    } else {
      out->folders.push_back(value);
    }
  }
  // getline also stops at the end of the file; bad() tells a read error apart from that.
  if (in.bad()) return *error = "cannot read " + path, false;
  return true;
}
