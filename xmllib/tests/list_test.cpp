/*
 * Tests the list core on the native build: name normalisation, walking the chain, the text and
 * byte forms of values, splitting delimited text, reading numbers, both sort routines and the list
 * file format. Lists are built from name/value pairs through list_add and read back as pairs.
 * file_image builds the expected file bytes by hand, so saving and loading are checked against the
 * format itself. File tests share one temporary folder; since list_to_file never overwrites, each
 * uses its own file name, and failures are checked through ll_last_error.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "list.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string str(ListText t) { return std::string(t.p, t.n); }
// ll_last_error has no bytes before the first message; that case reads as empty.
std::string last_error() { return ll_last_error.data ? std::string(ll_last_error.data, ll_last_error.size) : ""; }

ListItem* add(ListItem* list, const std::string& name, const std::string& value, bool bytes = false) {
  return list_add(list, name.data(), name.size(), value.data(), value.size(), bytes);
}

Pairs pairs(const ListItem* list) {
  Pairs out;
  for (; list; list = list->next) out.emplace_back(str(list_name(list)), str(list_data(list)));
  return out;
}

// Only the first returned item becomes the head; each later add appends to it.
ListItem* make(const Pairs& items) {
  ListItem* list = nullptr;
  for (auto& p : items) {
    ListItem* it = add(list, p.first, p.second);
    if (!list) list = it;
  }
  return list;
}

// A fresh folder per test binary run for the file tests.
std::string temp_dir() {
  // The static runs mkdtemp once per process, so every test shares the folder. mkdtemp rewrites
  // the X's in place, which is why the template is a writable array.
  static std::string dir = [] {
    char tmpl[] = "/tmp/list_test_XXXXXX";
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

std::string read_all(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

void write_all(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Lengths are written little-endian, as the loader reads them; le32(-1) gives the end mark FF FF
// FF FF.
std::string le32(int32_t v) {
  uint32_t u = (uint32_t)v;
  return std::string{(char)(u & 255), (char)(u >> 8 & 255), (char)(u >> 16 & 255), (char)(u >> 24)};
}

// Without end_mark the image ends right after its last whole item.
std::string file_image(const Pairs& items, bool end_mark = true) {
  std::string s = "LINKED_LIST_TYPE";
  for (auto& p : items) s += le32((int32_t)p.first.size()) + p.first + le32((int32_t)p.second.size()) + p.second;
  if (end_mark) s += le32(-1);
  return s;
}

TEST(ListNames, NormalisedWhenStoredAndSearched) {
  // Each given name must be stored normalised: spaces trimmed and letters lowered, high bytes
  // included. "a\0b" is three bytes but is stored as "a".
  struct Case { std::string given, stored; } cases[] = {
      {" Key ", "key"},
      {"MiXeD Case", "mixed case"},
      {"\x80\x8E\x8F\x90\x99\x9A\xA5", "\x87\x84\x86\x82\x94\x81\xA4"},
      {"\xC4\xD6\xDC", "\xC4\xD6\xDC"},  // Windows-1252 capitals are not among them
      {"\tTab\t", "\ttab\t"},            // only spaces are trimmed
      {"a\0b", "a"},                     // a name is zero-terminated text
  };
  for (auto& c : cases) {
    ListItem* it = add(nullptr, c.given, "v");
    ASSERT_TRUE(it);
    EXPECT_EQ(str(list_name(it)), c.stored) << c.given;
    // Searching with the raw given form must find the item, so lookups normalise too.
    EXPECT_EQ(list_find_by_name(it, c.given.data(), c.given.size()), it) << c.given;
    list_free(it);
  }
  ListItem* it = add(nullptr, " Key ", "v");
  EXPECT_EQ(list_find_by_name(it, "KEY", 3), it);
  EXPECT_EQ(list_find_by_name(it, "", 0), nullptr);
  EXPECT_EQ(list_find_by_name(it, "ke", 2), nullptr);
  list_free(it);

  ListItem* blank = add(nullptr, "   ", "v");
  // A name of only spaces is stored as no name at all.
  EXPECT_EQ(blank->name, nullptr);
  EXPECT_EQ(list_find_by_name(blank, "   ", 3), nullptr);  // an empty name never matches
  list_free(blank);
}

TEST(ListChain, CountNumberingAndNeighbours) {
  ListItem* a = make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  ListItem* b = a->next;
  ListItem* c = b->next;
  EXPECT_EQ(list_count(a), 3);
  EXPECT_EQ(list_count(b), 2);
  EXPECT_EQ(list_count(nullptr), 0);
  EXPECT_EQ(list_get_by_number(a, 2), b);
  EXPECT_EQ(list_get_by_number(a, 3), c);
  EXPECT_EQ(list_get_by_number(a, 0), nullptr);
  EXPECT_EQ(list_get_by_number(a, -1), nullptr);
  EXPECT_EQ(list_get_by_number(a, 4), nullptr);
  EXPECT_EQ(list_find_last(a), c);
  EXPECT_EQ(list_find_last(nullptr), nullptr);
  EXPECT_EQ(list_find_prev(a, c), b);
  EXPECT_EQ(list_find_prev(a, a), nullptr);
  EXPECT_EQ(list_find_prev(b, a), nullptr);  // not in the chain from b
  EXPECT_EQ(list_find_prev(a, nullptr), nullptr);
  list_free(a);
}

TEST(ListChain, UpdateDeleteAndMove) {
  ListItem* a = make({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  // A missing name appends; an existing one is updated in place.
  ListItem* d = list_update_by_name(a, "D", 1, "4", 1, false);
  // "D" matches nothing, so it is appended and returned as the last item.
  EXPECT_EQ(list_find_last(a), d);
  // " B" normalises to "b" and updates the second item in place.
  EXPECT_EQ(list_update_by_name(a, " B", 2, "two", 3, false), a->next);
  EXPECT_EQ(pairs(a), (Pairs{{"a", "1"}, {"b", "two"}, {"c", "3"}, {"d", "4"}}));
  ListItem* fresh = list_update_by_name(nullptr, "x", 1, "y", 1, false);
  EXPECT_EQ(pairs(fresh), (Pairs{{"x", "y"}}));
  list_free(fresh);

  EXPECT_EQ(list_delete_by_name(a, "C", 1), 1);
  EXPECT_EQ(list_delete_by_name(a, "nothing", 7), 1);
  EXPECT_EQ(pairs(a), (Pairs{{"a", "1"}, {"b", "two"}, {"d", "4"}}));
  EXPECT_EQ(list_delete(a, nullptr), 0);
  EXPECT_EQ(list_delete(a, d), 1);
  EXPECT_EQ(pairs(a), (Pairs{{"a", "1"}, {"b", "two"}}));

  // Moving the last item to the front: the caller continues with the moved item.
  ListItem* b = a->next;
  // a is b's predecessor here; afterwards b heads the chain and a follows it as the last item.
  list_move_first(a, b, a);
  EXPECT_EQ(pairs(b), (Pairs{{"b", "two"}, {"a", "1"}}));
  // Deleting the first item relinks nothing: the list goes on at its second item.
  ListItem* rest = b->next;
  EXPECT_EQ(list_delete(b, b), 1);
  EXPECT_EQ(pairs(rest), (Pairs{{"a", "1"}}));
  list_free(rest);
}

TEST(ListValues, ByteFormKeepsZeroBytesTextFormStopsThere) {
  const std::string raw("ab\0cd", 5);
  ListItem* it = add(nullptr, "k", raw, true);
  // The byte form counts all five bytes and list_bytes returns them; list_data stops at the zero
  // byte, giving "ab".
  EXPECT_EQ(list_capacity(it), 5);
  EXPECT_EQ(str(list_bytes(it)), raw);
  EXPECT_EQ(str(list_data(it)), "ab");

  ListItem* t = add(it, "t", raw, false);  // text form: the same length, plus the zero byte
  EXPECT_EQ(list_capacity(t), 5);
  EXPECT_EQ(t->data[5], 0);
  EXPECT_EQ(str(list_data(t)), "ab");

  ListItem* empty = add(it, "e", "", true);  // an empty byte value is still a value
  ASSERT_TRUE(empty->data);
  EXPECT_EQ(list_capacity(empty), 0);
  EXPECT_EQ(str(list_data(empty)), "");

  list_update(it, "xyz", 3, false);
  EXPECT_EQ(str(list_data(it)), "xyz");
  // Capacity follows the new value, from 5 down to 3.
  EXPECT_EQ(list_capacity(it), 3);
  EXPECT_EQ(list_capacity(nullptr), 0);
  EXPECT_EQ(str(list_data(nullptr)), "");
  EXPECT_EQ(str(list_name(nullptr)), "");
  list_free(it);
}

TEST(ListValues, FindByDataComparesTheTextExactly) {
  ListItem* a = make({{"1", "Abc"}, {"2", "abc"}, {"3", ""}});
  ListItem* z = add(a, "4", std::string("q\0r", 3), true);
  // The comparison covers the whole text and is case-sensitive: "abc" finds the second item, not
  // "Abc".
  EXPECT_EQ(list_find_by_data(a, "abc", 3), a->next);
  EXPECT_EQ(list_find_by_data(a, "Abc", 3), a);
  EXPECT_EQ(list_find_by_data(a, "ABC", 3), nullptr);
  EXPECT_EQ(list_find_by_data(a, " abc", 4), nullptr);
  EXPECT_EQ(list_find_by_data(a, "", 0), a->next->next);
  EXPECT_EQ(list_find_by_data(a, "q", 1), z);  // the stored value read as text
  list_free(a);
}

TEST(ListSplit, DelimitedText) {
  // Empty pieces are skipped and names count the kept pieces from "1". An empty delimiter does not
  // split, and the eleven-piece case checks names past one digit.
  struct Case { std::string text, delim; Pairs want; } cases[] = {
      {",a,,b,", ",", {{"1", "a"}, {"2", "b"}}},
      {",a,,b,", "", {{"1", ",a,,b,"}}},
      {"", ",", {}},
      {",,,", ",", {}},
      {" a ; b ", ";x", {{"1", " a "}, {"2", " b "}}},  // first byte only, no trimming
      {"1|2|3|4|5|6|7|8|9|10|11", "|",
       {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}, {"7", "7"},
        {"8", "8"}, {"9", "9"}, {"10", "10"}, {"11", "11"}}},
  };
  for (auto& c : cases) {
    ListItem* list = list_from_delimited(c.text.data(), c.text.size(), c.delim.data(), c.delim.size());
    EXPECT_EQ(pairs(list), c.want) << c.text;
    list_free(list);
  }
}

TEST(ListNumbers, NumericValueOfText) {
  // Leading spaces, tabs and newlines are skipped, but a carriage return is not. D works like E,
  // and reading stops at the first byte that cannot continue the number. &H is hex, &B binary, and
  // &O, &Q or a bare & octal, so "&18" stops at 8 and gives 1. An unknown prefix gives 0, and
  // overflow gives infinity.
  struct Case { const char* text; double want; } cases[] = {
      {"10", 10},      {"  \t\n-12.5", -12.5}, {"+4", 4},        {"1.5E2", 150},
      {"25e-1", 2.5},  {"1D3", 1000},          {"2d+2", 200},    {".5", 0.5},
      {"3x7", 3},      {"1e", 1},              {"x", 0},         {"", 0},
      {"-", 0},        {"&H1F", 31},           {"&hff", 255},    {"&B101", 5},
      {"&O17", 15},    {"&q17", 15},           {"&17", 15},      {"&18", 1},
      {"&H", 0},       {"&X1", 0},             {"\r5", 0},       {"1.2.3", 1.2},
      {"0000123", 123}, {"1e400", 1e308 * 10},
  };
  for (auto& c : cases) EXPECT_EQ(list_numeric_value(c.text, strlen(c.text)), c.want) << c.text;
  // Equal numbers written differently are exactly equal, so their order stays stable.
  const char* same[] = {"0.1", "0.10", ".1", "1e-1", "00.100", "10D-2"};
  // The same value in six spellings, "10D-2" included, must give the identical double.
  for (const char* s : same) EXPECT_EQ(list_numeric_value(s, strlen(s)), list_numeric_value("0.1", 3)) << s;
}

std::vector<std::string> values(const ListItem* list) {
  std::vector<std::string> out;
  for (; list; list = list->next) out.push_back(str(list_name(list)) + "=" + str(list_data(list)));
  return out;
}

TEST(ListSort, OrdersAreStable) {
  // With numeric 1, "x" reads as 0 and comes first, the two 9s keep b before d, and 10 comes last.
  // Byte-wise, "10" < "9" < "x" because '1' is below '9'; numeric 2 also sorts byte-wise.
  struct Case { int numeric; std::vector<std::string> want; } cases[] = {
      {1, {"c=x", "b=9", "d=9", "a=10"}},
      {0, {"a=10", "b=9", "d=9", "c=x"}},
      {2, {"a=10", "b=9", "d=9", "c=x"}},  // only 1 means numeric
  };
  for (auto& c : cases) {
    for (auto sort : {list_sort, list_sort_by_extraction}) {
      ListItem* list = make({{"a", "10"}, {"b", "9"}, {"c", "x"}, {"d", "9"}});
      ListItem* sorted = sort(list, c.numeric);
      EXPECT_EQ(values(sorted), c.want) << c.numeric;
      list_free(sorted);
    }
  }
  EXPECT_EQ(list_sort(nullptr, 1), nullptr);

  // Byte-wise means unsigned bytes, and a prefix comes first.
  ListItem* list = make({{"a", "\xE4"}, {"b", "ab"}, {"c", "a"}, {"d", "Z"}});
  ListItem* sorted = list_sort(list, 0);
  EXPECT_EQ(values(sorted), (std::vector<std::string>{"d=Z", "c=a", "b=ab", "a=\xE4"}));
  list_free(sorted);
}

TEST(ListSort, ItemsWithoutValueStayOutside) {
  ListItem* list = make({{"a", "3"}, {"b", "1"}, {"c", "2"}, {"d", "0"}});
  ListItem* b = list->next;
  ListItem* d = b->next->next;
  // Removing the value block imitates a failed allocation; such items must stay in the chain from
  // list.
  for (ListItem* gone : {list, d}) {  // as after a failed allocation
    xl_free(gone->data);
    gone->data = nullptr;
    gone->length = 0;
  }
  ListItem* sorted = list_sort(list, 1);
  EXPECT_EQ(values(sorted), (std::vector<std::string>{"b=1", "c=2"}));
  EXPECT_EQ(values(list), (std::vector<std::string>{"a=", "d="}));
  // find_smallest skips valueless items, so none is found here.
  EXPECT_EQ(list_find_smallest(list, 1, nullptr), nullptr);
  EXPECT_EQ(list_sort(list, 1), list);  // nothing to move: the list comes back unchanged
  list_free(sorted);
  list_free(list);
  (void)b;
}

TEST(ListSort, MergeSortGivesTheExtractionOrder) {
  std::mt19937 rng(7);
  const char* pool[] = {"1", "01", "1.0", "-2", "&H10", "16", "abc", "ABC", "", " 3", "3", "1e1", "b", "ab"};
  for (int round = 0; round < 200; ++round) {
    // Each round draws up to 39 items from a pool with equal numbers spelled differently,
    // duplicates and case pairs, and the fixed seed makes a failing round repeat. The merge sort
    // must match the extraction sort in both modes.
    int n = (int)(rng() % 40);
    std::vector<std::pair<std::string, std::string>> items;
    for (int i = 0; i < n; ++i) items.emplace_back(std::to_string(i), pool[rng() % (sizeof pool / sizeof *pool)]);
    for (int numeric : {0, 1}) {
      ListItem* a = make(items);
      ListItem* b = make(items);
      ListItem* sa = list_sort(a, numeric);
      ListItem* sb = list_sort_by_extraction(b, numeric);
      ASSERT_EQ(values(sa), values(sb)) << "round " << round << " numeric " << numeric;
      list_free(sa);
      list_free(sb);
    }
  }
}

TEST(ListSort, FindSmallestReportsPredecessor) {
  ListItem* list = make({{"a", "5"}, {"b", "2"}, {"c", "2"}});
  // prev starts non-null, so the test sees that it is written, including null for an empty list.
  ListItem* prev = (ListItem*)1;
  // b and c are both 2: the first one wins and prev is a.
  EXPECT_EQ(list_find_smallest(list, 1, &prev), list->next);
  EXPECT_EQ(prev, list);
  EXPECT_EQ(list_find_smallest(nullptr, 1, &prev), nullptr);
  EXPECT_EQ(prev, nullptr);
  list_free(list);
}

TEST(ListFile, SavedBytesFollowTheFormat) {
  std::string path = temp_dir() + "/format.lst";
  ListItem* list = make({{" Name ", "value"}, {"", ""}});
  // "\xFF\0z" is added in byte form but saved as text, so the file holds just "\xFF". " Name " is
  // saved normalised, and the empty name as length 0.
  add(list, "bin", std::string("\xFF\x00z", 3), true);
  ASSERT_EQ(list_to_file(list, path.c_str()), 1);
  EXPECT_EQ(read_all(path), file_image({{"name", "value"}, {"", ""}, {"bin", "\xFF"}}));
  list_free(list);

  std::string empty = temp_dir() + "/empty.lst";
  ASSERT_EQ(list_to_file(nullptr, empty.c_str()), 1);
  // An empty list is the 16-byte header plus the end mark: 20 bytes.
  EXPECT_EQ(read_all(empty), std::string("LINKED_LIST_TYPE\xFF\xFF\xFF\xFF"));
}

TEST(ListFile, RoundTripKeepsNamesValuesAndOrder) {
  std::string path = temp_dir() + "/round.lst";
  // The 70000-byte value is bigger than the writer's 65536-byte buffer, so one put must flush
  // midway.
  Pairs items = {{"b", "2"}, {"a", "1"}, {"a", "dup"}, {"", "no name"}, {"e", ""}, {"x", std::string(70000, 'x')}};
  ListItem* list = make(items);
  ASSERT_EQ(list_to_file(list, path.c_str()), 1);
  ListItem* back = list_from_file(path.c_str());
  EXPECT_EQ(pairs(back), items);
  list_free(back);

  // An existing file is left alone.
  std::string before = read_all(path);
  EXPECT_EQ(list_to_file(list, path.c_str()), 0);
  EXPECT_EQ(last_error(), "Unable to save linked list. File " + path + " already exists.");
  EXPECT_EQ(read_all(path), before);
  list_free(list);

  std::string nowhere = temp_dir() + "/no/such/folder.lst";
  EXPECT_EQ(list_to_file(nullptr, nowhere.c_str()), 0);
  // The folder "no" does not exist, so ENOENT maps to 3 and then to 76.
  EXPECT_EQ(last_error(), "Unable to create save file " + nowhere + "Error = 76");
}

// Writes beyond a file-size limit fail, as on a full disk.
TEST(ListFile, FailedWritesAreReported) {
  // SIGXFSZ would kill the process on a write past RLIMIT_FSIZE; with it ignored, the write fails
  // with an error instead.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // For "mark" the empty list needs 20 bytes. With a limit of 19 the first write stores 19 bytes,
  // the retry for the last byte fails, and the file keeps 19 bytes.
  struct Case { const char* file; rlim_t limit; size_t value_size; } cases[] = {
      {"big.lst", 1000, 100000},  // fails inside the items
      {"mark.lst", 19, 0},        // only the end mark does not fit
  };
  for (auto& c : cases) {
    std::string path = temp_dir() + "/" + c.file;
    ListItem* list = c.value_size ? add(nullptr, "k", std::string(c.value_size, 'v')) : nullptr;
    struct rlimit lim = old;
    lim.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int saved = list_to_file(list, path.c_str());
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(saved, 0) << c.file;
    EXPECT_EQ(last_error(), "i/o error writing to file " + path) << c.file;
    EXPECT_EQ(read_all(path).size(), (size_t)c.limit) << c.file;  // it keeps what was written
    list_free(list);
  }
}

TEST(ListFile, LoadErrors) {
  // Cases: shorter than the 16-byte header, a wrong header, a name promising 3 bytes with only 2
  // left, a value length far past the data, and a name length past the data. The last three end
  // with the end-of-file code 38, shown as 62.
  struct Case { const char* file; std::string bytes; std::string message; } cases[] = {
      {"short.lst", "LINKED_LIST", "File %s doesn't contain a properly formatted linked list."},
      {"magic.lst", "LINKED_LIST_TYPO" + le32(-1), "File %s doesn't contain a properly formatted linked list."},
      {"cut.lst", file_image({{"a", "1"}}, false) + le32(3) + "ab", "Error reading input file %s Error = 62"},
      {"huge.lst", "LINKED_LIST_TYPE" + le32(1) + "a" + le32(0x7FFFFFFF) + "xy", "Error reading input file %s Error = 62"},
      {"hugename.lst", "LINKED_LIST_TYPE" + le32(0x7FFFFFF0), "Error reading input file %s Error = 62"},
  };
  for (auto& c : cases) {
    std::string path = temp_dir() + "/" + c.file;
    write_all(path, c.bytes);
    std::string want = c.message;
    want.replace(want.find("%s"), 2, path);
    EXPECT_EQ(list_from_file(path.c_str()), nullptr) << c.file;
    EXPECT_EQ(last_error(), want) << c.file;
  }
  std::string missing = temp_dir() + "/missing.lst";
  EXPECT_EQ(list_from_file(missing.c_str()), nullptr);
  EXPECT_EQ(last_error(), "Input file '" + missing + "' doesn't exist.");
}

TEST(ListFile, LoadEndsAtEndMarkOrAtAWholeItem) {
  // Loads that succeed without touching ll_last_error: no end mark after a whole item, a header
  // alone, bytes after the end mark, and any negative length as the end. A negative value length
  // drops the name just read, and a name is normalised with its value kept in text form.
  struct Case { std::string bytes; Pairs want; } cases[] = {
      {file_image({{"a", "1"}, {"b", "2"}}, false), {{"a", "1"}, {"b", "2"}}},
      {file_image({}, false), {}},
      {file_image({{"a", "1"}}) + "trailing bytes", {{"a", "1"}}},
      {file_image({{"a", "1"}}, false) + le32(-7), {{"a", "1"}}},
      {file_image({{"a", "1"}}, false) + le32(1) + "b" + le32(-1), {{"a", "1"}}},  // name dropped
      {file_image({{"A ", std::string("x\0y", 3)}}), {{"a", "x"}}},  // normalised, text form
  };
  for (auto& c : cases) {
    // Preset so the test sees that a successful load leaves it alone.
    xl_text_set(ll_last_error, "untouched", 9);
    ListItem* list = list_from_bytes((const unsigned char*)c.bytes.data(), c.bytes.size(), "f");
    EXPECT_EQ(pairs(list), c.want);
    EXPECT_EQ(last_error(), "untouched");
    list_free(list);
  }
}

TEST(ListFile, EveryCutInsideAnItemFailsEveryCutBetweenItemsLoads) {
  Pairs items = {{"one", "1"}, {"", "two"}, {"three", ""}};
  std::string whole = file_image(items, false);
  std::vector<size_t> boundaries;
  // Item boundaries: 16 after the header, then each item adds 8 length bytes plus its name and
  // value, giving 28, 39 and 52, the whole size.
  for (size_t k = 0, pos = 16; k <= items.size(); ++k) {
    boundaries.push_back(pos);
    if (k < items.size()) pos += 8 + items[k].first.size() + items[k].second.size();
  }
  // Every cut from 16 to 52 is tried. At a boundary the items before it load (16 gives an empty
  // list); anywhere else the load fails with 62.
  for (size_t cut = 16; cut <= whole.size(); ++cut) {
    ListItem* list = list_from_bytes((const unsigned char*)whole.data(), cut, "f");
    auto at = std::find(boundaries.begin(), boundaries.end(), cut);
    if (at != boundaries.end()) {
      EXPECT_EQ(pairs(list), Pairs(items.begin(), items.begin() + (at - boundaries.begin()))) << cut;
    } else {
      EXPECT_EQ(list, nullptr) << cut;
      EXPECT_EQ(last_error(), "Error reading input file f Error = 62") << cut;
    }
    list_free(list);
  }
}

}  // namespace
