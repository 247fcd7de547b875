// The build patch end to end: make_patch.py writes it, the launcher's reader restores the
// target byte for byte from it.
#include "build_patch.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

void save(const std::string& path, const Bytes& b) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

Bytes load(const std::string& path) {
  Bytes b;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return b;
  int c;
  while ((c = fgetc(f)) != EOF) b.push_back((unsigned char)c);
  fclose(f);
  return b;
}

Bytes make_patch(const Bytes& base, const Bytes& target) {
  // One set of files per test: ctest runs the tests side by side.
  std::string dir = testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
  save(dir + "base.bin", base);
  save(dir + "target.bin", target);
  std::string cmd = std::string("python3 ") + KVS_MAKE_PATCH + " " + dir + "base.bin " + dir +
                    "target.bin " + dir + "patch.bin";
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  return load(dir + "patch.bin");
}

Bytes restore(const Bytes& base, const Bytes& patch, bool* ok) {
  Bytes out(kvs_build_patch_size(patch.data(), patch.size()));
  *ok = kvs_apply_build_patch(base.data(), base.size(), patch.data(), patch.size(), out.data());
  return out;
}

// A build-like image: code-like noise with a text table inside, so moved texts shift what
// follows them and change the pointers to them.
Bytes image(const char* texts, size_t size) {
  Bytes b;
  unsigned x = 12345;
  for (size_t i = 0; i < size / 2; ++i) b.push_back((unsigned char)((x = x * 1103515245 + 12345) >> 16));
  b.insert(b.end(), texts, texts + strlen(texts) + 1);
  for (size_t i = size / 2; i < size; ++i) b.push_back((unsigned char)((x = x * 1103515245 + 12345) >> 16));
  return b;
}

}  // namespace

TEST(BuildPatch, RestoresTheTargetExactly) {
  Bytes en = image("Search|Clear cache|Open|Download|Preview", 300000);
  Bytes de = image("Suchen|Cache leeren|\xd6""ffnen|Speichern|Vorschau", 300000);
  for (int i = 0; i < 40; ++i) de[1000 + i * 3000] ^= 0x5a;  // scattered pointer changes
  Bytes longer = de;
  longer.insert(longer.begin() + 200000, 100, 'x');
  const struct {
    const char* what;
    Bytes base, target;
  } cases[] = {
      {"texts and pointers differ", en, de},
      {"the target is longer", en, longer},
      {"the target is shorter", longer, en},
      {"same bytes", en, en},
      {"empty target", en, Bytes()},
      {"nothing in common", Bytes(5000, 1), Bytes(3000, 2)},
  };
  for (const auto& c : cases) {
    Bytes patch = make_patch(c.base, c.target);
    bool ok = false;
    Bytes out = restore(c.base, patch, &ok);
    EXPECT_TRUE(ok) << c.what;
    EXPECT_TRUE(out == c.target) << c.what;
  }
  // Builds laid out alike cost a small patch.
  EXPECT_LT(make_patch(en, de).size(), 2000u);
}

TEST(BuildPatch, RefusesAPatchThatDoesNotFit) {
  Bytes en = image("Search", 50000), de = image("Suchen!", 50000);
  Bytes patch = make_patch(en, de);
  bool ok = true;
  Bytes cut(patch.begin(), patch.end() - 3);
  restore(en, cut, &ok);
  EXPECT_FALSE(ok) << "a cut patch";
  Bytes short_base(en.begin(), en.begin() + 1000);
  ok = true;
  restore(short_base, patch, &ok);
  EXPECT_FALSE(ok) << "copies beyond the base";
  ok = true;
  restore(en, Bytes{0x80}, &ok);
  EXPECT_FALSE(ok) << "a length without its end";
}
