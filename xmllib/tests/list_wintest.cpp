// Calls the list exports of xmlparser.dll as its users do: loaded by name, found by name, stdcall.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wintest.h"
#include "win/export_names.h"

namespace {

// All fields are pointer- or int-sized, so on a 32-bit build the record is four 4-byte fields, 16
// bytes in all. The tests read name and data directly as zero-terminated text and follow next
// themselves.
struct Item {  // the record callers see through a handle
  char* data;
  char* name;
  int length;
  Item* next;
};

// Loads the library by name once, on first use, and keeps it for the life of the process. The
// result is null when loading fails, which is why every test asserts on it first.
HMODULE dll() {
  static HMODULE h = LoadLibraryA("xmlparser.dll");
  return h;
}

// Looks an export up by its exact name and casts it to the given stdcall type. A missing name is
// recorded as a failure but still returns null, so callers gather all lookups and assert on them
// together before calling any.
template <typename F>
F fn(const char* name) {
  F f = reinterpret_cast<F>(GetProcAddress(dll(), name));
  EXPECT_TRUE(f) << name;
  return f;
}

// Builds the BSTR with SysAllocStringByteLen, so the bytes are passed as they are, embedded zeros
// included, rather than widened. A temporary Bstr lives until the end of the full expression that
// calls the export.
struct Bstr {
  BSTR s;
  Bstr(const std::string& t) : s(SysAllocStringByteLen(t.data(), (UINT)t.size())) {}
  ~Bstr() { SysFreeString(s); }
  operator BSTR() const { return s; }
};

// Copies a returned BSTR by its byte length and then frees it, since the caller owns each BSTR an
// export returns. Embedded zeros survive, which the binary comparisons depend on.
std::string take(BSTR s) {
  std::string r(reinterpret_cast<const char*>(s), SysStringByteLen(s));
  SysFreeString(s);
  return r;
}

using AddFn = Item*(__stdcall*)(Item*, BSTR, BSTR);
using ZAddFn = Item*(__stdcall*)(Item*, const char*, const char*);
using ItemFn = Item*(__stdcall*)(Item*);
using TextFn = BSTR(__stdcall*)(Item*);
using ZTextFn = const char*(__stdcall*)(Item*);
using FreeFn = void(__stdcall*)(Item*);

// Little-endian encoding of a 32-bit count as the save file stores it. For example, le32(5) gives
// the bytes 5,0,0,0 and le32(-1) gives four 255 bytes.
std::string le32(int v) {
  unsigned u = (unsigned)v;
  return std::string{(char)(u & 255), (char)(u >> 8 & 255), (char)(u >> 16 & 255), (char)(u >> 24)};
}

// Copies the z error text at once, because the returned pointer refers to a buffer that later z
// calls may overwrite.
std::string zlast_error() { return fn<const char*(__stdcall*)()>("llzLastError")(); }

TEST(ListDll, ExportTableHoldsExactlyTheLibrarysNames) {
  ASSERT_NE(dll(), nullptr);
  std::vector<std::string> want(std::begin(kTreeExports), std::end(kTreeExports));
  want.insert(want.end(), std::begin(kListExports), std::end(kListExports));
  // Both name tables together must hold 108 names. Both sides are sorted, so the comparison
  // ignores export order.
  ASSERT_EQ(want.size(), 108u);
  std::sort(want.begin(), want.end());

  // The export directory of the loaded image, as the loader sees it.
  auto base = reinterpret_cast<const unsigned char*>(dll());
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // e_lfanew gives the offset of the NT headers; the 32-bit header type matches a 32-bit image.
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  DWORD rva = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
  ASSERT_NE(rva, 0u);
  auto dir = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + rva);
  auto names = reinterpret_cast<const DWORD*>(base + dir->AddressOfNames);
  std::vector<std::string> have;
  // Each entry of AddressOfNames is the RVA of a zero-terminated name.
  for (DWORD i = 0; i < dir->NumberOfNames; ++i) have.push_back(reinterpret_cast<const char*>(base + names[i]));
  std::sort(have.begin(), have.end());
  EXPECT_EQ(have, want);
  // A function count equal to the name count means no export exists by ordinal alone.
  EXPECT_EQ(dir->NumberOfFunctions, 108u);
}

TEST(ListDll, ItemsNamesAndBothStringFamilies) {
  ASSERT_NE(dll(), nullptr);
  auto llAdd = fn<AddFn>("llAdd");
  auto llzAdd = fn<ZAddFn>("llzAdd");
  auto llbAdd = fn<AddFn>("llbAdd");
  auto llName = fn<TextFn>("llName");
  auto llzName = fn<ZTextFn>("llzName");
  auto llData = fn<TextFn>("llData");
  auto llzData = fn<ZTextFn>("llzData");
  auto llbData = fn<TextFn>("llbData");
  auto llCapacity = fn<int(__stdcall*)(Item*)>("llCapacity");
  auto llCount = fn<int(__stdcall*)(Item*)>("llCount");
  auto llGetByNumber = fn<Item*(__stdcall*)(Item*, int)>("llGetByNumber");
  auto llFindByName = fn<Item*(__stdcall*)(Item*, BSTR)>("llFindByName");
  auto llzFindByName = fn<Item*(__stdcall*)(Item*, const char*)>("llzFindByName");
  auto llzFindByData = fn<Item*(__stdcall*)(Item*, const char*)>("llzFindByData");
  auto llzDataByName = fn<const char*(__stdcall*)(Item*, const char*)>("llzDataByName");
  auto llbDataByName = fn<BSTR(__stdcall*)(Item*, BSTR)>("llbDataByName");
  auto llzDeleteByName = fn<int(__stdcall*)(Item*, const char*)>("llzDeleteByName");
  auto llNext = fn<ItemFn>("llNext");
  auto llFree = fn<FreeFn>("llFree");
  // Asserting here stops the test before any call through a null pointer that fn has already
  // reported.
  ASSERT_TRUE(llAdd && llzAdd && llbAdd && llName && llzName && llData && llzData && llbData &&
              llCapacity && llCount && llGetByNumber && llFindByName && llzFindByName &&
              llzFindByData && llzDataByName && llbDataByName && llzDeleteByName && llNext && llFree);

  // The stored name is trimmed and case-folded, while data is kept as given; the folded bytes are
  // exactly those the next assertions expect.
  Item* list = llAdd(0, Bstr(" Key\x8E "), Bstr("v"));
  ASSERT_TRUE(list);
  // The records are GlobalAlloc blocks laid out as callers read them.
  EXPECT_GE(GlobalSize(list), 16u);
  EXPECT_STREQ(list->name, "key\x84");
  EXPECT_EQ(list->length, 1);
  // A zero byte follows the single data byte, so data can be read as text.
  EXPECT_EQ(std::string(list->data, 2), std::string("v\0", 2));
  EXPECT_EQ(take(llName(list)), "key\x84");
  // Lookup folds the query the same way, so differently cased names still find the item.
  EXPECT_EQ(llFindByName(list, Bstr("KEY\x8E")), list);
  // An empty name matches nothing.
  EXPECT_EQ(llzFindByName(list, ""), nullptr);

  const std::string raw("a\0b", 3);
  // Adding through the head appends at the end, so b follows list and z follows b.
  Item* b = llbAdd(list, Bstr("bin"), Bstr(raw));
  Item* z = llzAdd(list, "Z", "zed");
  EXPECT_EQ(list->next, b);
  EXPECT_EQ(llNext(b), z);
  EXPECT_EQ(llCount(list), 3);
  // Numbering starts at 1, so 3 is the third item.
  EXPECT_EQ(llGetByNumber(list, 3), z);
  // llbData and llCapacity see all three bytes, while llData stops at the embedded zero and
  // returns only "a".
  EXPECT_EQ(take(llbData(b)), raw);
  EXPECT_EQ(llCapacity(b), 3);
  EXPECT_EQ(take(llData(b)), "a");
  EXPECT_EQ(take(llbDataByName(list, Bstr("BIN"))), raw);
  EXPECT_EQ(llzFindByData(list, "zed"), z);

  // A z result lives in the list family's buffer until its next text-returning z call.
  const char* first = llzData(z);
  EXPECT_STREQ(first, "zed");
  const char* second = llzName(list);
  // The same pointer comes back, and llzName has overwritten the text that first pointed to.
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "key\x84");
  // The query " z" is trimmed and folded so that it matches the stored "z".
  EXPECT_STREQ(llzDataByName(list, " z"), "zed");
  // A null item yields empty text, not a null pointer.
  EXPECT_STREQ(llzData(0), "");

  // Returns 1 after removing the item, which leaves two.
  EXPECT_EQ(llzDeleteByName(list, "bin"), 1);
  EXPECT_EQ(llCount(list), 2);
  llFree(list);
}

TEST(ListDll, UpdatesDeletesAndMoves) {
  ASSERT_NE(dll(), nullptr);
  auto llzAdd = fn<ZAddFn>("llzAdd");
  auto llUpdate = fn<void(__stdcall*)(Item*, BSTR)>("llUpdate");
  auto llzUpdate = fn<void(__stdcall*)(Item*, const char*)>("llzUpdate");
  auto llbUpdate = fn<void(__stdcall*)(Item*, BSTR)>("llbUpdate");
  auto llUpdateByName = fn<AddFn>("llUpdateByName");
  auto llzUpdateByName = fn<ZAddFn>("llzUpdateByName");
  auto llbUpdateByName = fn<AddFn>("llbUpdateByName");
  auto llFindByData = fn<Item*(__stdcall*)(Item*, BSTR)>("llFindByData");
  auto llDataByName = fn<BSTR(__stdcall*)(Item*, BSTR)>("llDataByName");
  auto llDelete = fn<int(__stdcall*)(Item*, Item*)>("llDelete");
  auto llDeleteByName = fn<int(__stdcall*)(Item*, BSTR)>("llDeleteByName");
  auto llFindLast = fn<ItemFn>("llFindLast");
  auto llFindPrev = fn<Item*(__stdcall*)(Item*, Item*)>("llFindPrev");
  auto llMoveFirst = fn<void(__stdcall*)(Item*, Item*, Item*)>("llMoveFirst");
  auto llGetByNumber = fn<Item*(__stdcall*)(Item*, int)>("llGetByNumber");
  auto llCount = fn<int(__stdcall*)(Item*)>("llCount");
  auto llFree = fn<FreeFn>("llFree");
  ASSERT_TRUE(llzAdd && llUpdate && llzUpdate && llbUpdate && llUpdateByName && llzUpdateByName &&
              llbUpdateByName && llFindByData && llDataByName && llDelete && llDeleteByName &&
              llFindLast && llFindPrev && llMoveFirst && llGetByNumber && llCount && llFree);

  // Each add through a appends, giving the order a, b, c.
  Item* a = llzAdd(0, "a", "1");
  Item* b = llzAdd(a, "b", "2");
  Item* c = llzAdd(a, "c", "3");
  llUpdate(a, Bstr("one"));
  llzUpdate(b, "two");
  // The binary update keeps the trailing zero byte, so length is 2.
  llbUpdate(c, Bstr(std::string("3\0", 2)));
  EXPECT_EQ(c->length, 2);
  // Name lookup trims and folds " A ", but data lookup is exact, so "TWO" finds nothing.
  EXPECT_EQ(take(llDataByName(a, Bstr(" A "))), "one");
  EXPECT_EQ(llFindByData(a, Bstr("two")), b);
  EXPECT_EQ(llFindByData(a, Bstr("TWO")), nullptr);

  // Updating an existing name returns that item. A name not yet present, like "d", is appended as
  // a new last item.
  EXPECT_EQ(llUpdateByName(a, Bstr("B"), Bstr("zwei")), b);
  EXPECT_EQ(llzUpdateByName(a, "c", "drei"), c);
  Item* d = llbUpdateByName(a, Bstr("d"), Bstr(std::string("\0\1", 2)));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->length, 2);
  EXPECT_EQ(llFindLast(a), d);
  // llFindPrev gives the item before the one passed in, and null for the head.
  EXPECT_EQ(llFindPrev(a, d), c);
  EXPECT_EQ(llFindPrev(a, a), nullptr);
  EXPECT_EQ(llGetByNumber(a, 2), b);
  // Past the fourth item the result is null.
  EXPECT_EQ(llGetByNumber(a, 5), nullptr);

  // Deleting a null item returns 0. llDeleteByName still returns 1 when no item is named
  // "missing", and the count is 3 because only c is gone.
  EXPECT_EQ(llDelete(a, c), 1);
  EXPECT_EQ(llDelete(a, 0), 0);
  EXPECT_EQ(llDeleteByName(a, Bstr("missing")), 1);
  EXPECT_EQ(llCount(a), 3);
  // The third argument is b, the item before d; after the move, b ends the list.
  llMoveFirst(a, d, b);  // d goes in front; the caller goes on with d
  EXPECT_EQ(d->next, a);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(llCount(d), 3);
  // "B" is folded so that it matches the item named "b".
  EXPECT_EQ(llDeleteByName(d, Bstr("B")), 1);
  EXPECT_EQ(llCount(d), 2);
  llFree(d);
}

TEST(ListDll, SortSplitAndSmallest) {
  ASSERT_NE(dll(), nullptr);
  auto llzDelimToList = fn<Item*(__stdcall*)(const char*, const char*)>("llzDelimToList");
  auto llDelimToList = fn<Item*(__stdcall*)(BSTR, BSTR)>("llDelimToList");
  auto llSort = fn<Item*(__stdcall*)(Item*, int)>("llSort");
  auto llFindSmallest = fn<Item*(__stdcall*)(Item*, int, Item**)>("llFindSmallest");
  auto llzName = fn<ZTextFn>("llzName");
  auto llFree = fn<FreeFn>("llFree");
  ASSERT_TRUE(llzDelimToList && llDelimToList && llSort && llFindSmallest && llzName && llFree);

  // Collects names in list order, copying each llzName result before the next call overwrites the
  // buffer.
  auto names = [&](Item* l) {
    std::string s;
    for (; l; l = l->next) s += std::string(llzName(l)) + " ";
    return s;
  };
  // Empty pieces are skipped, leaving the data 10, 9, x, 9, and items are named by position 1 to
  // 4.
  Item* list = llzDelimToList(",10,9,,x,9,", ",");
  EXPECT_EQ(names(list), "1 2 3 4 ");
  // A non-null seed shows that prev is actually written.
  Item* prev = (Item*)1;
  EXPECT_EQ(llFindSmallest(list, 1, &prev), list->next->next);  // x is worth 0
  EXPECT_EQ(prev, list->next);
  // Mode 1 sorts by value: x (0), 9, 9, 10 gives 3 2 4 1, and the two 9s keep their order. llSort
  // returns the new head, which replaces list.
  list = llSort(list, 1);
  EXPECT_EQ(names(list), "3 2 4 1 ");
  // Mode 0 compares text: "10" < "9" < "x" gives 1 2 4 3, and equal values again stay in order.
  list = llSort(list, 0);
  EXPECT_EQ(names(list), "1 2 4 3 ");
  llFree(list);

  // An empty delimiter makes a single item that holds the whole text.
  Item* whole = llDelimToList(Bstr("a;b"), Bstr(""));
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string(whole->data), "a;b");
  llFree(whole);
}

TEST(ListDll, SavedFileFollowsTheFormatAndLoadsBack) {
  ASSERT_NE(dll(), nullptr);
  auto llzAdd = fn<ZAddFn>("llzAdd");
  auto llbAdd = fn<AddFn>("llbAdd");
  auto llListToFile = fn<int(__stdcall*)(Item*, BSTR)>("llListToFile");
  auto llzListToFile = fn<int(__stdcall*)(Item*, const char*)>("llzListToFile");
  auto llListFromFile = fn<Item*(__stdcall*)(BSTR)>("llListFromFile");
  auto llzListFromFile = fn<Item*(__stdcall*)(const char*)>("llzListFromFile");
  auto llLastError = fn<BSTR(__stdcall*)()>("llLastError");
  auto llzName = fn<ZTextFn>("llzName");
  auto llzData = fn<ZTextFn>("llzData");
  auto llFree = fn<FreeFn>("llFree");
  ASSERT_TRUE(llzAdd && llbAdd && llListToFile && llzListToFile && llListFromFile &&
              llzListFromFile && llLastError && llzName && llzData && llFree);

  // fresh_dir gives a new directory, so the file does not exist before the first save.
  std::string dir = kvs_test::fresh_dir("lists");
  std::string path = dir + "\\saved.lst";
  Item* list = llzAdd(0, " First ", "one");
  // An item with empty name and data is saved as two zero lengths.
  llzAdd(list, "", "");
  llbAdd(list, Bstr("bytes"), Bstr(std::string("\xFF\x00tail", 6)));
  ASSERT_EQ(llListToFile(list, Bstr(path)), 1);

  bool ok = false;
  std::string bytes = kvs_test::read_file(path, &ok);
  ASSERT_TRUE(ok);
  // The layout is a 16-byte magic, then for each item a name length, the name, a data length and
  // the data, ending with length -1. The name is trimmed and lower-cased, and the binary value is
  // cut at its first zero, so only one byte is written, with length 1.
  std::string want = "LINKED_LIST_TYPE" + le32(5) + "first" + le32(3) + "one" + le32(0) + le32(0) +
                     le32(5) + "bytes" + le32(1) + "\xFF" + le32(-1);
  EXPECT_EQ(bytes, want);

  // Reading back keeps the empty item and yields the same three pairs.
  Item* back = llzListFromFile(path.c_str());
  std::string seen;
  for (Item* it = back; it; it = it->next) {
    seen += llzName(it);  // each z call replaces the buffer: read one at a time
    seen += "=";
    seen += llzData(it);
    seen += ";";
  }
  EXPECT_EQ(seen, "first=one;=;bytes=\xFF;");
  llFree(back);

  // Saving over an existing file fails and leaves it alone.
  EXPECT_EQ(llzListToFile(list, path.c_str()), 0);
  EXPECT_EQ(take(llLastError()), "Unable to save linked list. File " + path + " already exists.");
  EXPECT_EQ(kvs_test::read_file(path), want);
  llFree(list);

  std::string nowhere = dir + "\\no\\such.lst";
  // A missing folder is reported, with the path and the error text joined without a space.
  EXPECT_EQ(llzListToFile(0, nowhere.c_str()), 0);
  EXPECT_EQ(zlast_error(), "Unable to create save file " + nowhere + "Error = 76");

  // The three cases are a wrong magic, a file shorter than the magic, and a data length far beyond
  // the bytes present. Each gives null and a message that names the path.
  struct Case { const char* file; std::string bytes; std::string message; } cases[] = {
      {"magic.lst", "LINKED_LIST_TYPO" + le32(-1), "File %s doesn't contain a properly formatted linked list."},
      {"short.lst", "LINKED", "File %s doesn't contain a properly formatted linked list."},
      {"cut.lst", "LINKED_LIST_TYPE" + le32(1) + "a" + le32(2000000000) + "xy", "Error reading input file %s Error = 62"},
  };
  for (auto& c : cases) {
    std::string p = dir + "\\" + c.file;
    ASSERT_TRUE(kvs_test::write_file(p, c.bytes));
    std::string message = c.message;
    // Puts the real path in place of %s.
    message.replace(message.find("%s"), 2, p);
    EXPECT_EQ(llListFromFile(Bstr(p)), nullptr) << c.file;
    EXPECT_EQ(zlast_error(), message) << c.file;
  }
  std::string missing = dir + "\\missing.lst";
  EXPECT_EQ(llzListFromFile(missing.c_str()), nullptr);
  EXPECT_EQ(zlast_error(), "Input file '" + missing + "' doesn't exist.");

  // A file held open without read sharing cannot be opened.
  std::string locked = dir + "\\locked.lst";
  ASSERT_TRUE(kvs_test::write_file(locked, want));
  // Share mode 0 denies the library its own open until CloseHandle runs.
  HANDLE h = CreateFileA(locked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(llzListFromFile(locked.c_str()), nullptr);
  EXPECT_EQ(zlast_error(), "Unable to open file " + locked + " Error = 70");
  CloseHandle(h);
}

TEST(ListDll, XmlFormThroughTheTreeExports) {
  ASSERT_NE(dll(), nullptr);
  auto llzAdd = fn<ZAddFn>("llzAdd");
  auto llzData = fn<ZTextFn>("llzData");
  auto llFree = fn<FreeFn>("llFree");
  auto xmlFromList = fn<BSTR(__stdcall*)(Item*, BSTR)>("xmlFromList");
  auto xmlzFromList = fn<const char*(__stdcall*)(Item*, const char*)>("xmlzFromList");
  auto xmlToList = fn<Item*(__stdcall*)(void*)>("xmlToList");
  auto XMLATTRIBTOLIST = fn<Item*(__stdcall*)(void*)>("XMLATTRIBTOLIST");
  auto xmlzParse = fn<void*(__stdcall*)(const char*)>("xmlzParse");
  auto xmlFree = fn<void(__stdcall*)(void*)>("xmlFree");
  auto xmlzLastError = fn<const char*(__stdcall*)()>("xmlzLastError");
  auto ll_xmlClean = fn<BSTR(__stdcall*)(BSTR)>("ll_xmlClean");
  auto ll_xmlUnClean = fn<BSTR(__stdcall*)(BSTR)>("ll_xmlUnClean");
  ASSERT_TRUE(llzAdd && llzData && llFree && xmlFromList && xmlzFromList && xmlToList &&
              XMLATTRIBTOLIST && xmlzParse && xmlFree && xmlzLastError && ll_xmlClean && ll_xmlUnClean);

  // ll_xmlClean writes <, & and ' as entities.
  EXPECT_EQ(take(ll_xmlClean(Bstr("a<b & 'c'"))), "a&lt;b &amp; &apos;c&apos;");
  // Unclean decodes one level, so "&amp;amp;" becomes "&amp;", and it leaves the numeric reference
  // as it is.
  EXPECT_EQ(take(ll_xmlUnClean(Bstr("&amp;amp; &#65;"))), "&amp; &#65;");

  Item* list = llzAdd(0, "a", "1<2");
  llzAdd(list, "b", "");
  // Items become listitem elements under a list element that carries the title. Lines are joined
  // with CRLF, and data is escaped.
  const std::string want =
      "<list name=\"L\">\r\n<listitem name=\"a\">1&lt;2</listitem>\r\n"
      "<listitem name=\"b\"></listitem>\r\n</list>";
  EXPECT_EQ(take(xmlFromList(list, Bstr("L"))), want);
  // The z form uses the XML family's buffer: a list z call does not touch it.
  const char* z = xmlzFromList(list, "L");
  EXPECT_STREQ(llzData(list), "1<2");
  EXPECT_EQ(std::string(z), want);

  // Parsing the written form and reading it back restores the names and the unescaped data.
  void* root = xmlzParse(want.c_str());
  ASSERT_TRUE(root);
  Item* back = xmlToList(root);
  ASSERT_TRUE(back);
  EXPECT_STREQ(back->name, "a");
  EXPECT_STREQ(back->data, "1<2");
  ASSERT_TRUE(back->next);
  EXPECT_STREQ(back->next->name, "b");
  EXPECT_EQ(back->next->next, nullptr);
  llFree(back);
  xmlFree(root);
  llFree(list);

  // There is no list element here, so xmlToList fails and sets the XML error text.
  void* other = xmlzParse("<r k=\"1\" K=\"2\" j='3' />");
  ASSERT_TRUE(other);
  EXPECT_EQ(xmlToList(other), nullptr);
  EXPECT_STREQ(xmlzLastError(), "List node not found in xml");
  // Attribute names are folded, so k and K merge into one item that holds the later value 2 in the
  // first one's place, followed by j.
  Item* attrs = XMLATTRIBTOLIST(other);
  ASSERT_TRUE(attrs && attrs->next);
  EXPECT_STREQ(attrs->name, "k");
  EXPECT_STREQ(attrs->data, "2");
  EXPECT_STREQ(attrs->next->name, "j");
  EXPECT_EQ(attrs->next->next, nullptr);
  llFree(attrs);
  xmlFree(other);
}

}  // namespace
