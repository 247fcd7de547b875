/*
 * Checks how a search request is built and how a reply is gathered. Each address case goes through
 * address(), which first turns the checked format boxes into format parameters, then builds the
 * service prefix from host and appid, and then joins prefix, query and formats into one address.
 * The reply test feeds pieces one by one, as reads deliver them, and compares the joined body with
 * what was sent.
 */
#include "request.h"
#include <gtest/gtest.h>
#include <string>

// A null pointer reads as empty text, so an untouched KvsText compares as "".
static std::string str(KvsText& t) { return std::string(t.p ? t.p : "", t.n); }

static std::string address(const char* query, std::initializer_list<bool> boxes) {
  bool checked[kFormatBoxes] = {};
  int i = 0;
  // Boxes left out of the list stay unchecked, so {0, 1} means only the second box is checked.
  for (bool b : boxes) checked[i++] = b;
  KvsText formats, prefix, out;
  kvs_append_formats(formats, checked);
  kvs_request_prefix(prefix, "127.0.0.1:8642", "APPID-");
  kvs_request_address(out, prefix.c_str(), query, formats.c_str());
  return str(out);
}

TEST(RequestAddress, FormatsFollowResultsInBoxOrder) {
  const std::string base =
      "http://127.0.0.1:8642/VideoSearchService/V1/videoSearch?appid=APPID-&query=";
  struct { const char* query; std::initializer_list<bool> boxes; const char* tail; } cases[] = {
      {"cats", {1, 1, 1, 1, 1, 1},
       "cats&results=50&format=avi&format=flash&format=mpeg&format=msmedia&format=quicktime"
       "&format=realmedia"},
      {"cats", {0, 0, 0, 0, 0, 0}, "cats&results=50"},
      {"cats", {0, 1, 0, 0, 1, 0}, "cats&results=50&format=flash&format=quicktime"},
      {"", {0, 0, 0, 0, 0, 1}, "&results=50&format=realmedia"},
      // Blanks and high bytes go out as typed; only what would change the request is escaped.
      {"two words", {0, 0, 0, 0, 0, 0}, "two words&results=50"},
      {"tom & jerry", {0, 0, 0, 0, 0, 0}, "tom %26 jerry&results=50"},
      {"a&format=avi #1 100% c++ \xe4\xf6", {0, 0, 0, 0, 0, 0},
       "a%26format=avi %231 100%25 c%2B%2B \xe4\xf6&results=50"},
      {"tab\there\x1f\x7f~=?/", {0, 0, 0, 0, 0, 0}, "tab%09here%1F\x7f~=?/&results=50"},
  };
  // Each expected address is the query, then results=50, then one format parameter per checked box
  // in box order; for example {0,1,0,0,1,0} gives flash then quicktime.
  for (auto& c : cases) EXPECT_EQ(address(c.query, c.boxes), base + c.tail) << c.tail;
}

TEST(ReplyPieces, JoinWholeAndStopAtZeroByte) {
  KvsText body;
  std::string expect;
  // A body of many pieces, as 2048-byte reads deliver it, is joined unchanged.
  for (int i = 0; i < 60; ++i) {
    std::string piece(2048, char('a' + i % 26));
    piece[7] = '\r', piece[8] = '\n', piece[100] = '\xff';
    kvs_append_piece(body, piece.data(), piece.size());
    expect += piece;
  }
  kvs_append_piece(body, "tail", 4);
  expect += "tail";
  EXPECT_EQ(str(body), expect);

  // A zero byte ends its own piece but not later ones: "ab\0cd" adds "ab", "ef" adds "ef", and
  // "\0x" adds nothing, leaving "abef".
  KvsText z;
  kvs_append_piece(z, "ab\0cd", 5);
  kvs_append_piece(z, "ef", 2);
  EXPECT_EQ(str(z), "abef");
  kvs_append_piece(z, "\0x", 2);
  EXPECT_EQ(str(z), "abef");
}
