/*
 * Checks the runtime helpers beneath the parser: translating system codes to error numbers,
 * copying byte runs, growable XlText buffers, and file existence, creation, reading and deletion.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "runtime.h"

TEST(Runtime, ErrorNumberTable) {
  // Several codes share one number; 0 and many other codes give 75.
  const struct { uint32_t code; int number; } cases[] = {
      {2, 53}, {18, 53}, {3, 76}, {4, 67}, {5, 70}, {19, 70}, {32, 70}, {33, 70}, {36, 70},
      {6, 51}, {24, 51}, {7, 241}, {10, 241}, {8, 7}, {14, 7}, {15, 68}, {20, 68}, {17, 74},
      {21, 71}, {23, 72}, {25, 72}, {31, 72}, {34, 72}, {38, 62}, {39, 61}, {112, 61},
      {1, 75}, {16, 75}, {35, 75}, {37, 75}, {40, 75}, {80, 75}, {111, 75}, {113, 75}, {0, 75}};
  for (const auto& c : cases) EXPECT_EQ(xl_error_number(c.code), c.number) << c.code;
}

TEST(Runtime, CopyTextIsTerminatedAndEmptyIsNull) {
  // A zero length gives null instead of an empty block; otherwise the copy keeps zero bytes and
  // adds a terminator.
  EXPECT_EQ(xl_copy_text("abc", 0), nullptr);
  char* p = xl_copy_text("a\0b", 3);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(0, memcmp(p, "a\0b\0", 4));
  xl_free(p);
  xl_free(nullptr);
}

TEST(Runtime, TextMayBeSetFromItself) {
  XlText t = {0, 0, 0};
  EXPECT_STREQ(xl_text_str(t), "");
  xl_text_set(t, "hello", 5);
  // Each append doubles the text while reading from its own buffer, so six rounds give 5 × 2^6 =
  // 320 bytes.
  for (int i = 0; i < 6; i++) xl_text_append(t, t.data, t.size);  // grows while reading itself
  EXPECT_EQ(t.size, 5u * 64);
  // Setting from its own interior leaves "lo" followed by a terminator.
  xl_text_set(t, t.data + 3, 2);
  EXPECT_EQ(std::string(t.data, t.size + 1), std::string("lo\0", 3));
  // The smallest 32-bit value prints in full and 0 prints as "0", giving "lo-2147483648" then "0".
  xl_text_append_int(t, -2147483647LL - 1);
  xl_text_append_int(t, 0);
  EXPECT_STREQ(xl_text_str(t), "lo-21474836480");
  xl_text_release(t);
}

TEST(Runtime, FilesExistReadAndAreNeverReplacedByCreate) {
  char dir[] = "/tmp/xl_runtime_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string f = std::string(dir) + "/a.txt";
  EXPECT_FALSE(xl_file_exists(f.c_str()));
  uint32_t err = 0;
  void* h = xl_file_create(f.c_str(), &err);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(xl_file_write(h, "x\0y", 3));
  xl_file_close(h);
  EXPECT_TRUE(xl_file_exists(f.c_str()));
  // A wildcard pattern counts when a file matches it, but a folder does not.
  EXPECT_TRUE(xl_file_exists((std::string(dir) + "/*.txt").c_str()));
  EXPECT_FALSE(xl_file_exists(dir));  // a folder does not count
  // Creation refuses an existing file.
  EXPECT_EQ(xl_file_create(f.c_str(), &err), nullptr);
  char* data;
  size_t size;
  ASSERT_TRUE(xl_read_file(f.c_str(), &data, &size, &err));
  EXPECT_EQ(std::string(data, size), std::string("x\0y", 3));
  xl_free(data);
  EXPECT_FALSE(xl_read_file((std::string(dir) + "/none").c_str(), &data, &size, &err));
  // Reading a missing file gives number 53; creating inside a missing folder gives 76.
  EXPECT_EQ(xl_error_number(err), 53);
  EXPECT_EQ(xl_file_create((std::string(dir) + "/no/x").c_str(), &err), nullptr);
  EXPECT_EQ(xl_error_number(err), 76);
  EXPECT_TRUE(xl_file_delete(f.c_str()));
  EXPECT_FALSE(xl_file_exists(f.c_str()));
  rmdir(dir);
}
