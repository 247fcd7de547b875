// Calls xmlparser.dll the way its users do: loaded by name, exports found by name, stdcall.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

namespace {

HMODULE dll() {
  static HMODULE h = LoadLibraryA("xmlparser.dll");
  return h;
}

template <typename F>
F fn(const char* name) {
  return reinterpret_cast<F>(GetProcAddress(dll(), name));
}

TEST(XmlParserDll, MemoryFunctions) {
  ASSERT_NE(dll(), nullptr);
  auto GetMem = fn<char*(__stdcall*)(int)>("GetMem");
  auto AllocMem = fn<void(__stdcall*)(void**, int*)>("AllocMem");
  auto FreeMem = fn<void(__stdcall*)(void*)>("FreeMem");
  auto GetAsciiz = fn<char*(__stdcall*)(BSTR)>("GetAsciiz");
  auto isNt = fn<int(__stdcall*)()>("isNt");
  ASSERT_TRUE(GetMem && AllocMem && FreeMem && GetAsciiz && isNt);
  char* p = GetMem(16);
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], 0);
  FreeMem(p);
  FreeMem(nullptr);
  void* q = nullptr;
  int size = 8;
  AllocMem(&q, &size);
  EXPECT_NE(q, nullptr);
  FreeMem(q);
  BSTR s = SysAllocStringByteLen("abc", 3);
  char* z = GetAsciiz(s);
  EXPECT_STREQ(z, "abc");
  FreeMem(z);
  SysFreeString(s);
  BSTR e = SysAllocStringByteLen("", 0);
  EXPECT_EQ(GetAsciiz(e), nullptr);
  SysFreeString(e);
  EXPECT_EQ(isNt(), 1);
}

}  // namespace
