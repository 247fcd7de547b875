// Calls xmlparser.dll the way its users do: loaded by name, exports found by name, stdcall.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include <gtest/gtest.h>

#include "export_names.h"

namespace {

typedef void* H;  // node handle: the record's address

// The function-local static loads the library once per process; a null handle means it could not
// be loaded.
HMODULE dll() {
  static HMODULE h = LoadLibraryA("xmlparser.dll");
  return h;
}

template <typename F>
F fn(const char* name) {
  // A missing export is recorded as a non-fatal failure, and a null pointer is returned.
  F f = reinterpret_cast<F>(GetProcAddress(dll(), name));
  if (!f) ADD_FAILURE() << "missing export " << name;
  return f;
}

// Signatures as the callers declare them.
#define EXPORT(name, sig) \
  using name##_f = sig;    \
  name##_f name = fn<name##_f>(#name)
// Each member is resolved by name when a Dll object is constructed, typed with the signature its
// callers use.
struct Dll {
  EXPORT(xmlParse, H(__stdcall*)(BSTR*));
  EXPORT(xmlzParse, H(__stdcall*)(const char*));
  EXPORT(xmlParseFile, H(__stdcall*)(BSTR*));
  EXPORT(xmlzParseFile, H(__stdcall*)(const char*));
  EXPORT(xmlLastError, BSTR(__stdcall*)());
  EXPORT(xmlzLastError, const char*(__stdcall*)());
  EXPORT(xmlFreePointers, void(__stdcall*)(H));
  EXPORT(xmlFree, void(__stdcall*)(H));
  EXPORT(xmlNodeType, int(__stdcall*)(H));
  EXPORT(xmlChild, H(__stdcall*)(H));
  EXPORT(xmlParent, H(__stdcall*)(H));
  EXPORT(xmlNextSibling, H(__stdcall*)(H));
  EXPORT(xmlGetTag, BSTR(__stdcall*)(H));
  EXPORT(xmlzGetTag, const char*(__stdcall*)(H));
  EXPORT(xmlChildData, BSTR(__stdcall*)(H));
  EXPORT(xmlzChildData, const char*(__stdcall*)(H));
  EXPORT(xmlFindNode, H(__stdcall*)(H, int, BSTR, BSTR, BSTR));
  EXPORT(xmlzFindNode, H(__stdcall*)(H, int, const char*, const char*, const char*));
  EXPORT(xmlFindNodeRecursive, H(__stdcall*)(H, int, BSTR, BSTR, BSTR));
  EXPORT(xmlzFindSpecificChild, H(__stdcall*)(H, const char*, const char*, const char*));
  EXPORT(xmlzAttribValue, const char*(__stdcall*)(H, const char*));
  EXPORT(xmlAttribName, BSTR(__stdcall*)(H, int));
  EXPORT(xmlzSetAttrib, int(__stdcall*)(H, const char*, const char*));
  EXPORT(xmlzAddSimpleChild, H(__stdcall*)(H, const char*, const char*));
  EXPORT(xmlClean, BSTR(__stdcall*)(BSTR));
  EXPORT(xmlzClean, const char*(__stdcall*)(const char*));
  EXPORT(xmlzUnClean, const char*(__stdcall*)(const char*));
  EXPORT(xmlTreeToString, BSTR(__stdcall*)(H, int));
  EXPORT(xmlzTreeToString, const char*(__stdcall*)(H, int));
  EXPORT(xmlzBranchToString, const char*(__stdcall*)(H, int));
  EXPORT(xmlTreeToFile, int(__stdcall*)(H, BSTR, int));
  EXPORT(xmlNodeToFile, int(__stdcall*)(H, BSTR));
  EXPORT(xmlzNodeToFile, int(__stdcall*)(H, const char*));
  EXPORT(GetMem, char*(__stdcall*)(int));
  EXPORT(AllocMem, void(__stdcall*)(void**, int*));
  EXPORT(FreeMem, void(__stdcall*)(void*));
  EXPORT(GetAsciiz, char*(__stdcall*)(BSTR));
  EXPORT(isNt, int(__stdcall*)());
};

// SysAllocStringByteLen copies the bytes without widening, so the BSTR carries narrow bytes, zero
// bytes included, with a byte length.
BSTR bstr(const std::string& s) { return SysAllocStringByteLen(s.data(), s.size()); }

// Takes ownership of a returned dynamic string.
std::string take(BSTR s) {
  // SysStringByteLen gives the byte length, so zero bytes inside the result are kept.
  std::string r(reinterpret_cast<const char*>(s), SysStringByteLen(s));
  SysFreeString(s);
  return r;
}

std::string temp_dir() {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  std::string dir = std::string(tmp) + "xmlparser_wintest";
  // The result is ignored, so an existing folder is reused; the returned path ends with a
  // backslash for appending file names.
  CreateDirectoryA(dir.c_str(), 0);
  return dir + "\\";
}

std::string read_file(const std::string& name) {
  std::string s;
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return "(none)";
  char buf[512];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, 0) && got) s.append(buf, got);
  CloseHandle(h);
  return s;
}

void write_file(const std::string& name, const std::string& data) {
  // CREATE_ALWAYS replaces any existing file, so the file ends up holding exactly data.
  HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  DWORD done;
  WriteFile(h, data.data(), data.size(), &done, 0);
  CloseHandle(h);
}

TEST(XmlParserDll, ExportsEveryNameOfTheTree) {
  ASSERT_NE(dll(), nullptr);
  // Every name in kTreeExports must resolve.
  for (const char* n : kTreeExports) EXPECT_NE(GetProcAddress(dll(), n), nullptr) << n;
  // stdcall exports are undecorated: no "_name@8" forms
  EXPECT_EQ(GetProcAddress(dll(), "_xmlParse@4"), nullptr);
  EXPECT_EQ(GetProcAddress(dll(), "xmlParse@4"), nullptr);
}

TEST(XmlParserDll, PlainFamilyWalksTheTree) {
  Dll x;
  BSTR doc = bstr("<?xml version=\"1.0\"?>\r\n<r><a k=\"1\">x&amp;y</a></r>");
  // xmlParse takes the document as a BSTR pointer; the caller still frees the string afterwards.
  H root = x.xmlParse(&doc);  // by reference
  SysFreeString(doc);
  ASSERT_NE(root, nullptr);
  // The declaration has type 3, and the text between it and r has type 1 and holds "\r\n".
  EXPECT_EQ(x.xmlNodeType(root), 3);
  EXPECT_EQ(take(x.xmlGetTag(root)), "?xml");
  H text = x.xmlNextSibling(root);
  EXPECT_EQ(x.xmlNodeType(text), 1);
  EXPECT_EQ(take(x.xmlGetTag(text)), "\r\n");
  H r = x.xmlNextSibling(text);
  // r's first child is the empty text before a, hence the step to its next sibling.
  H a = x.xmlNextSibling(x.xmlChild(r));
  EXPECT_EQ(take(x.xmlGetTag(a)), "a");
  EXPECT_EQ(x.xmlParent(a), r);
  EXPECT_EQ(x.xmlParent(root), nullptr);
  // Child data comes back decoded: "x&amp;y" is returned as "x&y".
  EXPECT_EQ(take(x.xmlChildData(a)), "x&y");
  EXPECT_EQ(take(x.xmlAttribName(a, 1)), "k");
  // A null handle gives an empty tag and type -1.
  EXPECT_EQ(take(x.xmlGetTag(nullptr)), "");
  EXPECT_EQ(x.xmlNodeType(nullptr), -1);
  BSTR tag = bstr("a"), none = bstr("");
  // Both searches start at the declaration and reach a through r.
  EXPECT_EQ(x.xmlFindNode(root, -1, tag, none, none), a);
  EXPECT_EQ(x.xmlFindNodeRecursive(root, -1, tag, none, none), a);
  SysFreeString(tag);
  SysFreeString(none);
  // Flat output of r encodes the ampersand again.
  EXPECT_EQ(take(x.xmlTreeToString(r, 0)), "<r><a k=\"1\">x&amp;y</a></r>");
  // dynamic strings carry any byte, zero included; the z form stops at the zero
  BSTR raw = bstr(std::string("a\0<", 3));
  EXPECT_EQ(take(x.xmlClean(raw)), std::string("a\0&lt;", 6));
  SysFreeString(raw);
  EXPECT_STREQ(x.xmlzClean("a<"), "a&lt;");
  x.xmlFreePointers(root);
}

TEST(XmlParserDll, ZFamilySharesOneResultBuffer) {
  Dll x;
  // The z functions take zero-terminated strings and return pointers into one buffer held by the
  // library.
  H r = x.xmlzParse("<r><a k='1'>first</a><b>second</b></r>");
  ASSERT_NE(r, nullptr);
  H a = x.xmlzFindNode(r, -1, "a", "", "");
  H b = x.xmlzFindNode(r, 1, "b", "", "");
  ASSERT_TRUE(a && b);
  const char* p1 = x.xmlzChildData(a);
  EXPECT_STREQ(p1, "first");
  const char* p2 = x.xmlzChildData(b);  // replaces the contents of the same buffer
  EXPECT_EQ(p1, p2);
  EXPECT_STREQ(p1, "second");
  // Every z result overwrites the previous one, so a caller must copy a result before the next
  // call.
  const char* p3 = x.xmlzGetTag(a);
  EXPECT_EQ(p3, p1);
  EXPECT_STREQ(p1, "a");
  // a result passed straight back in as an argument
  EXPECT_STREQ(x.xmlzClean(x.xmlzUnClean("&amp;lt;")), "&amp;lt;");
  // Attribute names are trimmed on lookup.
  EXPECT_STREQ(x.xmlzAttribValue(a, " k "), "1");
  // The new value's double quote is written as &quot;, while k keeps its original single quotes.
  EXPECT_EQ(x.xmlzSetAttrib(a, "n", "x\"y"), 1);
  H c = x.xmlzAddSimpleChild(r, "c", "1<2");
  EXPECT_STREQ(x.xmlzBranchToString(c, 0), "<c>1&lt;2</c>");
  EXPECT_STREQ(x.xmlzTreeToString(r, 0),
               "<r><a k='1' n=\"x&quot;y\">first</a><b>second</b><c>1&lt;2</c></r>");
  // The child tag " a" is trimmed before matching.
  EXPECT_EQ(x.xmlzFindSpecificChild(r, " a", "k", "1"), a);
  x.xmlFree(r);
}

TEST(XmlParserDll, LastErrorIsNeverCleared) {
  Dll x;
  EXPECT_EQ(x.xmlzParse("<a x=>"), nullptr);
  EXPECT_STREQ(x.xmlzLastError(), "(1:5) No value specified for attribute 'x'");
  H ok = x.xmlzParse("<a/>");
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(x.xmlzGetTag(ok), "a/");
  // The message survives the successful parse and reads the same through both forms.
  EXPECT_EQ(take(x.xmlLastError()), "(1:5) No value specified for attribute 'x'");
  EXPECT_STREQ(x.xmlzLastError(), "(1:5) No value specified for attribute 'x'");
  x.xmlFree(ok);
  BSTR empty = bstr("");
  // An empty BSTR fails with the empty-document message.
  EXPECT_EQ(x.xmlParse(&empty), nullptr);
  SysFreeString(empty);
  EXPECT_STREQ(x.xmlzLastError(), "Empty xml send to xml parser");
}

TEST(XmlParserDll, ParsesFiles) {
  Dll x;
  std::string dir = temp_dir();
  std::string f = dir + "reply.xml";
  write_file(f, "<r><ClickUrl>http://h/v.mpg</ClickUrl></r>");
  H r = x.xmlzParseFile(f.c_str());
  ASSERT_NE(r, nullptr);
  // r's first child is an empty text, so the next sibling is ClickUrl, whose data is returned.
  EXPECT_STREQ(x.xmlzChildData(x.xmlNextSibling(x.xmlChild(r))), "http://h/v.mpg");
  x.xmlFree(r);
  BSTR name = bstr(f);
  r = x.xmlParseFile(&name);
  EXPECT_NE(r, nullptr);
  x.xmlFree(r);
  SysFreeString(name);

  std::string missing = dir + "missing.xml";
  EXPECT_EQ(x.xmlzParseFile(missing.c_str()), nullptr);
  EXPECT_EQ(std::string(x.xmlzLastError()), "Cannot locate xml file " + missing);
  std::string empty = dir + "empty.xml";
  write_file(empty, "");
  EXPECT_EQ(x.xmlzParseFile(empty.c_str()), nullptr);
  EXPECT_EQ(std::string(x.xmlzLastError()), "File " + empty + " is empty.");
  EXPECT_TRUE(DeleteFileA(empty.c_str()));  // closed again
  // a hidden file does not count as present
  SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(x.xmlzParseFile(f.c_str()), nullptr);
  EXPECT_EQ(std::string(x.xmlzLastError()), "Cannot locate xml file " + f);
  SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
  // present but locked by another opener: sharing violation, number 70
  HANDLE lock = CreateFileA(f.c_str(), GENERIC_READ, 0, 0, OPEN_EXISTING, 0, 0);
  EXPECT_EQ(x.xmlzParseFile(f.c_str()), nullptr);
  // The message carries the translated error number.
  EXPECT_EQ(std::string(x.xmlzLastError()), "Error opening xml file " + f + " error=70");
  CloseHandle(lock);
  DeleteFileA(f.c_str());
}

TEST(XmlParserDll, FileWriters) {
  Dll x;
  std::string dir = temp_dir();
  std::string f = dir + "out.xml";
  DeleteFileA(f.c_str());
  H r = x.xmlzParse("<r>1</r>\n<s />");
  ASSERT_NE(r, nullptr);
  BSTR name = bstr(f);
  // With no file present the write succeeds without the replace flag; "<s />" is written as it was
  // parsed and the newline becomes CRLF.
  EXPECT_EQ(x.xmlTreeToFile(r, name, 0), 1);  // no file yet
  EXPECT_EQ(read_file(f), "<r>1</r>\r\n<s />");
  // Without replace, xmlTreeToFile refuses the existing file; with replace 1 it writes r's text
  // child "1".
  EXPECT_EQ(x.xmlTreeToFile(x.xmlChild(r), name, 0), 0);
  EXPECT_EQ(std::string(x.xmlzLastError()), "Output file exists: " + f);
  EXPECT_EQ(read_file(f), "<r>1</r>\r\n<s />");
  EXPECT_EQ(x.xmlTreeToFile(x.xmlChild(r), name, 1), 1);
  EXPECT_EQ(read_file(f), "1");
  // xmlNodeToFile refuses an existing file, and the file keeps "1".
  EXPECT_EQ(x.xmlNodeToFile(r, name), 0);
  EXPECT_EQ(take(x.xmlLastError()), "File '" + f + "' already exists.");
  EXPECT_EQ(x.xmlzNodeToFile(r, f.c_str()), 0);
  EXPECT_EQ(read_file(f), "1");
  EXPECT_TRUE(DeleteFileA(f.c_str()));
  // Once the file is deleted, xmlzNodeToFile writes r and its following siblings.
  EXPECT_EQ(x.xmlzNodeToFile(r, f.c_str()), 1);
  EXPECT_EQ(read_file(f), "<r>1</r>\r\n<s />");
  SysFreeString(name);
  DeleteFileA(f.c_str());

  std::string lost = dir + "no such folder\\out.xml";
  BSTR lost_name = bstr(lost);
  // Through both writers a missing folder reports number 76.
  EXPECT_EQ(x.xmlTreeToFile(r, lost_name, 1), 0);
  EXPECT_EQ(std::string(x.xmlzLastError()), "Unable to open output file '" + lost + "', err=76");
  EXPECT_EQ(x.xmlNodeToFile(r, lost_name), 0);
  EXPECT_EQ(std::string(x.xmlzLastError()), "Unable to open output file '" + lost + "' err=76");
  SysFreeString(lost_name);
  x.xmlFree(r);
  RemoveDirectoryA(dir.c_str());
}

TEST(XmlParserDll, DeepDocumentOnTheWindowsStack) {
  Dll x;
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<e>";
  for (int i = 0; i < 100000; i++) deep += "</e>";
  H r = x.xmlzParse(deep.c_str());
  ASSERT_NE(r, nullptr);
  // The z result is copied at once, before any further call reuses the buffer.
  EXPECT_EQ(std::string(x.xmlzTreeToString(r, 0)), deep);
  BSTR tag = bstr("f"), none = bstr("");
  // Searching for an absent tag walks all 100000 levels and returns null.
  EXPECT_EQ(x.xmlFindNodeRecursive(r, -1, tag, none, none), nullptr);
  SysFreeString(tag);
  SysFreeString(none);
  x.xmlFree(r);
}

TEST(XmlParserDll, MemoryFunctions) {
  Dll x;
  char* p = x.GetMem(16);
  ASSERT_NE(p, nullptr);
  // GetMem returns zero-filled memory.
  for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(GlobalSize(p), 16u);  // a GlobalAlloc block
  x.FreeMem(p);
  // FreeMem accepts null.
  x.FreeMem(nullptr);
  void* q = nullptr;
  int size = 8;
  // AllocMem takes both the pointer and the size by reference.
  x.AllocMem(&q, &size);
  EXPECT_NE(q, nullptr);
  x.FreeMem(q);
  BSTR s = SysAllocStringByteLen("abc", 3);
  // GetAsciiz returns a new zero-terminated copy that is released with FreeMem; an empty BSTR
  // gives null.
  char* z = x.GetAsciiz(s);
  EXPECT_STREQ(z, "abc");
  x.FreeMem(z);
  SysFreeString(s);
  BSTR e = SysAllocStringByteLen("", 0);
  EXPECT_EQ(x.GetAsciiz(e), nullptr);
  SysFreeString(e);
  EXPECT_EQ(x.isNt(), 1);
}

}  // namespace
