#include "language_names.h"

#include <gtest/gtest.h>

#include <string>

TEST(LanguageNames, TableHasSeventyRowsWithGapsEmpty) {
  int rows = 0;
  for (unsigned p = 0; p < 256; ++p)
    if (*kvs_language_name(p)) ++rows;
  EXPECT_EQ(rows, 70);
  for (unsigned p : {23u, 40u, 46u, 48u, 53u, 58u, 61u, 64u, 66u, 80u, 86u, 90u, 95u, 98u, 255u})
    EXPECT_STREQ(kvs_language_name(p), "") << p;
}

TEST(LanguageNames, SpellingsAsThePlatformHadThem) {
  const std::pair<unsigned, const char*> rows[] = {
      {0, "Neutral"},   {7, "German"},   {9, "English"},   {26, "Croatian"},
      {41, "Farsi"},    {56, "Faeroese"}, {63, "Kazak"},   {35, "Belarusian"},
      {44, "Azeri"},    {79, "Sanskrit"}, {96, "Kashmiri"}, {97, "Nepali"},
      {22, "Portuguese"}, {24, "Romanian"}, {87, "Konkani"}, {1, "Arabic"},
  };
  for (auto& r : rows) EXPECT_STREQ(kvs_language_name(r.first), r.second) << r.first;
}

// The dialog language as the launcher decides it, from whole locale identifiers.
TEST(LanguageNames, LocaleToDialogLanguage) {
  const struct {
    unsigned long lcid;
    const char* name;
    bool german;
  } cases[] = {
      {1031, "German", true},     // Germany
      {2055, "German", true},     // Switzerland
      {3079, "German", true},     // Austria
      {4103, "German", true},     // Luxembourg
      {5127, "German", true},     // Liechtenstein
      {1033, "English", false},   // United States
      {0, "Neutral", false},      // neutral
      {0x0c00, "Neutral", false}, // custom default: no region-free primary
      {0x241a, "Croatian", false},  // Serbian (Latin, Serbia) shares 26
      {0x281a, "Croatian", false},  // Serbian (Cyrillic, Serbia)
      {0x0417, "", false},        // primary 23 has no row
      {0x10407, "German", true},  // sort order bits are ignored
  };
  for (auto& c : cases) {
    EXPECT_STREQ(kvs_locale_language_name(c.lcid), c.name) << c.lcid;
    EXPECT_EQ(kvs_name_is_german(kvs_locale_language_name(c.lcid)), c.german) << c.lcid;
  }
}

TEST(LanguageNames, GermanTestIsCaseSensitivePrefix) {
  EXPECT_TRUE(kvs_name_is_german("German"));
  EXPECT_TRUE(kvs_name_is_german("Germanic"));
  EXPECT_FALSE(kvs_name_is_german("german"));
  EXPECT_FALSE(kvs_name_is_german("Germ"));
  EXPECT_FALSE(kvs_name_is_german(""));
}
