/*
 * Maps a primary language number to its English name by a linear scan of a fixed table, derives
 * that number from a locale identifier's low byte, and tests a name for a "German" prefix. Numbers
 * missing from the table, such as 23, give "".
 */
#include "language_names.h"

namespace {

struct Row {
  unsigned char primary;
  const char* name;
};

// Keyed by the LANG_ values of the Windows locale interface. 26 is shared by Croatian and
// Serbian; the older name forms ("Farsi", "Faeroese", "Kazak") are kept as the platform had them.
const Row kRows[] = {
    {0, "Neutral"},     {1, "Arabic"},      {2, "Bulgarian"},  {3, "Catalan"},
    {4, "Chinese"},     {5, "Czech"},       {6, "Danish"},     {7, "German"},
    {8, "Greek"},       {9, "English"},     {10, "Spanish"},   {11, "Finnish"},
    {12, "French"},     {13, "Hebrew"},     {14, "Hungarian"}, {15, "Icelandic"},
    {16, "Italian"},    {17, "Japanese"},   {18, "Korean"},    {19, "Dutch"},
    {20, "Norwegian"},  {21, "Polish"},     {22, "Portuguese"}, {24, "Romanian"},
    {25, "Russian"},    {26, "Croatian"},   {27, "Slovak"},    {28, "Albanian"},
    {29, "Swedish"},    {30, "Thai"},       {31, "Turkish"},   {32, "Urdu"},
    {33, "Indonesian"}, {34, "Ukrainian"},  {35, "Belarusian"}, {36, "Slovenian"},
    {37, "Estonian"},   {38, "Latvian"},    {39, "Lithuanian"}, {41, "Farsi"},
    {42, "Vietnamese"}, {43, "Armenian"},   {44, "Azeri"},     {45, "Basque"},
    {47, "Macedonian"}, {54, "Afrikaans"},  {55, "Georgian"},  {56, "Faeroese"},
    {57, "Hindi"},      {62, "Malay"},      {63, "Kazak"},     {65, "Swahili"},
    {67, "Uzbek"},      {68, "Tatar"},      {69, "Bengali"},   {70, "Punjabi"},
    {71, "Gujarati"},   {72, "Oriya"},      {73, "Tamil"},     {74, "Telugu"},
    {75, "Kannada"},    {76, "Malayalam"},  {77, "Assamese"},  {78, "Marathi"},
    {79, "Sanskrit"},   {87, "Konkani"},    {88, "Manipuri"},  {89, "Sindhi"},
    {96, "Kashmiri"},   {97, "Nepali"},
};

}  // namespace

// The first matching row wins. Any value above 255 can never equal an unsigned char key, so it
// gives "".
const char* kvs_language_name(unsigned primary) {
  for (const Row& r : kRows)
    if (r.primary == primary) return r.name;
  return "";
}

const char* kvs_locale_language_name(unsigned long lcid) {
  // Example: 0x0407 and 0x0807 both mask to 7 and give "German".
  return kvs_language_name((unsigned)(lcid & 0xff));
}

bool kvs_name_is_german(const char* name) {
  const char* g = "German";
  // Stops at the first mismatch, so a shorter name fails at its terminator without reading past
  // it; "" fails at index 0.
  for (int i = 0; i < 6; ++i)
    if (name[i] != g[i]) return false;
  return true;
}
