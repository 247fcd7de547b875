/*
 * Turns Windows-1252 text into the blank-separated index terms the full-text table stores, and
 * turns query words into the prefixes searched for among them. Both go through the same byte-wise
 * fold and the same encode, which keeps [a-z0-9] and writes every other byte as '_' and two
 * lower-case hex digits. A query prefix is therefore spelt exactly like the start of the terms it
 * should find.
 */
#include "terms.h"

namespace {

// What each Windows-1252 byte folds to: letters lower case and without accents, ligatures spelt
// out; everything else stays as it is.
const char* fold_byte(unsigned char c, char* one) {
  static const char* const kHigh[64] = {
      // 0xC0 - 0xFF
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
      "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",
      "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
      "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y"};
  // Upper-case ASCII is lowered and then copied below. A byte with a null table entry, or one not
  // listed here, keeps its value and is copied into the caller's two-byte buffer.
  if (c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
  else if (c >= 0xC0 && kHigh[c - 0xC0]) return kHigh[c - 0xC0];
  else if (c == 0x8A || c == 0x9A) return "s";
  else if (c == 0x8C || c == 0x9C) return "oe";
  else if (c == 0x8E || c == 0x9E) return "z";
  else if (c == 0x9F) return "y";
  one[0] = (char)c;
  one[1] = 0;
  return one;
}

bool word_byte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// A long run would make many long terms; words past this are not worth finding by their middle.
constexpr size_t kMaxRun = 64;

void encode(const std::string& folded, size_t from, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = from; i < folded.size(); ++i) {
    unsigned char c = (unsigned char)folded[i];
    if (word_byte(c)) {
      out += (char)c;
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string fold_text(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  char one[2];
  for (char c : s) out += fold_byte((unsigned char)c, one);
  return out;
}

std::string index_terms(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (unsigned char)text[i] <= 32) ++i;
    size_t start = i;
    while (i < text.size() && (unsigned char)text[i] > 32) ++i;
    if (i == start) break;
    // The run is cut to kMaxRun bytes before folding, so a folded run can still be longer where
    // one byte spells out as two letters.
    std::string run = fold_text(text.substr(start, i - start < kMaxRun ? i - start : kMaxRun));
    for (size_t p = 0; p < run.size(); ++p) {
      // A term starts at the run's first byte or right after a non-word byte: "tom&jerry" gives
      // "tom_26jerry" and "jerry", and "c++" gives "c_2b_2b" and "_2b".
      if (p > 0 && word_byte((unsigned char)run[p - 1])) continue;
      if (!out.empty()) out += ' ';
      encode(run, p, out);
    }
  }
  return out;
}

std::string query_term(const std::string& word) {
  std::string out;
  encode(fold_text(word), 0, out);
  return out;
}
