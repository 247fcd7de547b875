/*
 * Unit tests of the download rules, each a table of inputs and expected results. Small helpers
 * copy the input into the room the header asks for and turn the output back into std::string.
 * Output buffers are filled with 'X' first, so a missing terminator or an unwritten field shows up
 * as a mismatch.
 */
#include "download_rules.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

// Gives dl_split_args a writable NUL-terminated copy and the argv room dl_max_args names, then
// keeps the first n pointers as strings. The program path is never among them.
static std::vector<std::string> split(const std::string& line) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back(0);
  std::vector<char*> argv(dl_max_args(line.size()));
  int n = dl_split_args(buf.data(), argv.data());
  return std::vector<std::string>(argv.begin(), argv.begin() + n);
}

TEST(DownloadArgs, SplitsOnBlanksAndLeadingQuotesOnly) {
  using V = std::vector<std::string>;
  // The first three lines hold only a program path, quoted or followed by blanks, and so give no
  // arguments.
  struct { const char* line; V args; } cases[] = {
      {"download.exe", {}},
      {"\"C:\\w f\\download.exe\"", {}},
      {"download.exe   ", {}},
      {"\"C:\\w f\\download.exe\" \"a b.flv\" \"c.wmv\"", {"a b.flv", "c.wmv"}},
      {"d.exe \"name1\" -d", {"name1", "-d"}},
      {"d.exe a   b", {"a", "b"}},
      {"d.exe a\tb", {"a\tb"}},                      // a tab does not separate
      {"d.exe \"\" x", {"", "x"}},                    // "" is an empty argument
      {"d.exe a\"b c\"", {"a\"b", "c\""}},            // quotes inside are ordinary
      {"d.exe \"a\\\"b\"", {"a\\", "b\""}},           // no escapes
      {"d.exe \"open end", {"open end"}},             // an unclosed quote runs to the end
      {"d.exe \"a\"b", {"a", "b"}},                   // the closing quote ends the argument
      {"  d.exe x", {"x"}},
  };
  for (auto& c : cases) EXPECT_EQ(split(c.line), c.args) << c.line;
}

TEST(DownloadArgs, OpenSwitchIsExact) {
  EXPECT_TRUE(dl_is_open_switch("-d"));
  // Only the exact two bytes "-d" count; other letter case, extra blanks and other prefixes are
  // all rejected.
  for (const char* s : {"-D", "", "-d ", "d", "--d", "/d"}) EXPECT_FALSE(dl_is_open_switch(s)) << s;
}

TEST(DownloadRules, FirstLineEndsAtCrLfOrNul) {
  // The first case stops at the CR of CR LF, after 14 bytes. The NUL case needs the length-taking
  // string constructor so the NUL stays inside the data.
  struct { std::string data; size_t len; } cases[] = {
      {"http://h/a.flv\r\nhttp://h/t.jpg", 14}, {"http://h/a\nx", 10}, {"http://h/a\rx", 10},
      {std::string("ab\0cd", 5), 2},            {"no line end", 11},  {"", 0},
      {"\r\nx", 0},
  };
  for (auto& c : cases) EXPECT_EQ(dl_line_length(c.data.data(), c.data.size()), c.len) << c.data;
}

TEST(DownloadRules, ExtensionAfterLastDotUnlessASeparatorFollows) {
  struct { const char* arg; const char* ext; } cases[] = {
      {"clip.mpg", "mpg"},     {"a.b.wmv", "wmv"},     {"dir.x\\clip", ""},   {"dir.x/clip", ""},
      {"clip.", ""},           {"clip", ""},           {"", ""},              {"C:\\x\\a.flv", "flv"},
      {"a.fl\"v", "fl"},       {".hidden", "hidden"},  {"x\\.y", "y"},
  };
  for (auto& c : cases) {
    // n starts at 99 so that a case leaving *len unset fails instead of passing by chance.
    size_t n = 99;
    const char* e = dl_extension(c.arg, &n);
    EXPECT_EQ(std::string(e, n), c.ext) << c.arg;
  }
}

static std::string filter(const char* ext, const DlStrings& s) {
  size_t n = strlen(ext);
  std::vector<char> buf(dl_filter_size(n), 'X');
  size_t used = dl_filter(ext, n, s, buf.data());
  // The count returned includes the closing double NUL, so it is at least 2 and its last two bytes
  // must be zero.
  EXPECT_GE(used, 2u);
  EXPECT_EQ(buf[used - 1], 0);
  EXPECT_EQ(buf[used - 2], 0);
  std::string out(buf.data(), used - 2);  // without the closing double NUL
  // Turning the separators back into '|' lets the expected lists read like the DlStrings texts.
  for (char& c : out) if (c == 0) c = '|';
  return out;
}

TEST(DownloadRules, FilterIsOneEntryWithTrailingStarOrTheAllFilter) {
  EXPECT_EQ(filter("mpg", kDlEnglish), "mpg (*.mpg)|*.mpg*");
  EXPECT_EQ(filter("flv", kDlGerman), "flv (*.flv)|*.flv*");
  EXPECT_EQ(filter("", kDlEnglish), "All (*.*)|*.*");
  EXPECT_EQ(filter("", kDlGerman), "Alle Dateien (*.*)|*.*");
}

TEST(DownloadRules, DialogFolderAndDefaultName) {
  // has_folder depends only on whether a backslash occurs, and the name is checked on its own.
  // "sub/a.flv" and "C:a.flv" have no backslash, and their '/' and ':' make the name empty too.
  // The byte 0xE9 in the last case passes the check.
  struct { const char* arg; bool has_folder; const char* folder; const char* name; } cases[] = {
      {"C:\\x\\a.flv", true, "C:\\x", "a.flv"},
      {"a.flv", false, "", "a.flv"},
      {"\\a.flv", true, "", "a.flv"},
      {"C:\\x\\", true, "C:\\x", ""},
      {"sub/a.flv", false, "", ""},        // a '/' may not be in a file name
      {"C:a.flv", false, "", ""},
      {"a?b.flv", false, "", ""},
      {"a*b", false, "", ""},
      {"a<b", false, "", ""},
      {"a>b", false, "", ""},
      {"a|b", false, "", ""},
      {"a\"b", false, "", ""},
      {"a\x1f" "b", false, "", ""},
      {"caf\xe9 clip.flv", false, "", "caf\xe9 clip.flv"},
  };
  for (auto& c : cases) {
    // The folder room is strlen(arg) + 1, the least the header asks for.
    std::vector<char> folder(strlen(c.arg) + 1, 'X');
    char name[100];
    memset(name, 'X', sizeof name);
    EXPECT_EQ(dl_dialog_place(c.arg, folder.data(), name, sizeof name), c.has_folder) << c.arg;
    EXPECT_STREQ(folder.data(), c.folder) << c.arg;
    EXPECT_STREQ(name, c.name) << c.arg;
  }
}

TEST(DownloadRules, DefaultNameThatDoesNotFitStartsEmpty) {
  // name_room is 12, so twelve characters plus the NUL need 13 bytes and the name starts empty;
  // cut to eleven, it fits exactly.
  std::string arg(12, 'a');
  char folder[16], name[12];
  dl_dialog_place(arg.c_str(), folder, name, sizeof name);
  EXPECT_STREQ(name, "");
  arg.resize(11);
  dl_dialog_place(arg.c_str(), folder, name, sizeof name);
  EXPECT_EQ(std::string(name), arg);
}

TEST(DownloadRules, TooltipIsCutTo63Characters) {
  std::string seventy;
  // Seventy letters cycling through the alphabet, so a cut at the wrong place changes the compared
  // text.
  for (int i = 0; i < 70; ++i) seventy += char('a' + i % 26);
  // 12 + 51 and 13 + 50 both make 63. The 51-character English case fits with nothing cut, and an
  // empty argument leaves just the prefix.
  struct { const DlStrings* s; std::string arg; std::string tip; } cases[] = {
      {&kDlEnglish, "a.flv", "Downloading a.flv"},
      {&kDlGerman, "a.flv", "Download von a.flv"},
      {&kDlEnglish, seventy, "Downloading " + seventy.substr(0, 51)},
      {&kDlGerman, seventy, "Download von " + seventy.substr(0, 50)},
      {&kDlEnglish, seventy.substr(0, 51), "Downloading " + seventy.substr(0, 51)},
      {&kDlEnglish, "", "Downloading "},
  };
  for (auto& c : cases) {
    char out[64];
    memset(out, 'X', sizeof out);
    dl_tooltip(*c.s, c.arg.c_str(), out);
    EXPECT_EQ(out, c.tip) << c.arg;
    EXPECT_LE(strlen(out), 63u);
  }
}

TEST(DownloadRules, TargetGetsTheExtensionOnlyWhenMissing) {
  // An existing extension in any letter case stays. "clipmpg" has no dot and so gains ".mpg", and
  // "clip.mpg.bak" also gains it. An empty extension adds nothing, even to "clip.". "mpg" is no
  // longer than the extension and gains it, while ".mpg" stays. The last case matches an accented
  // capital against its lower-case form.
  struct { const char* chosen; const char* ext; const char* target; } cases[] = {
      {"C:\\d\\clip.mpg", "mpg", "C:\\d\\clip.mpg"},
      {"C:\\d\\clip.MPG", "mpg", "C:\\d\\clip.MPG"},
      {"C:\\d\\clip", "mpg", "C:\\d\\clip.mpg"},
      {"C:\\d\\clipmpg", "mpg", "C:\\d\\clipmpg.mpg"},
      {"C:\\d\\clip.mpg.bak", "mpg", "C:\\d\\clip.mpg.bak.mpg"},
      {"C:\\d\\clip", "", "C:\\d\\clip"},
      {"C:\\d\\clip.", "", "C:\\d\\clip."},
      {"mpg", "mpg", "mpg.mpg"},
      {".mpg", "mpg", ".mpg"},
      {"C:\\d\\x.\xc4" "v", "\xe4" "v", "C:\\d\\x.\xc4" "v"},  // Windows-1252 letters fold too
  };
  for (auto& c : cases) {
    // The room the header gives: the path, the dot, the extension and the NUL.
    std::vector<char> out(strlen(c.chosen) + strlen(c.ext) + 2, 'X');
    dl_target(c.chosen, c.ext, strlen(c.ext), out.data());
    EXPECT_STREQ(out.data(), c.target) << c.chosen;
  }
}
