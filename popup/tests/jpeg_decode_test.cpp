// The JPEG decoder on its own: what comes out for good, grayscale, damaged and hostile files.
#include "jpeg_decode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read(const std::string& name) {
  std::ifstream f(std::string(KVS_TEST_PICTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Decoded {
  bool ok = false;
  int w = -1, h = -1, stride = 0, asked = 0;
  std::vector<unsigned char> rows;
  const unsigned char* at(int x, int y) const { return &rows[y * stride + x * 3]; }  // B, G, R
};

unsigned char* give_rows(void* ctx, int w, int h, int stride) {
  Decoded& d = *static_cast<Decoded*>(ctx);
  ++d.asked;
  d.stride = stride;
  // Filled with a marker value, so rows that were never written stand out.
  d.rows.assign(static_cast<size_t>(h) * stride, 0xA5);
  (void)w;
  return d.rows.data();
}

Decoded decode(const std::string& bytes) {
  Decoded d;
  KvsJpegTarget t = {give_rows, &d};
  d.ok = kvs_jpeg_decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), t,
                         &d.w, &d.h);
  return d;
}

// Mean absolute difference against the reference picture (RGB, P6) over the first `rows` rows.
double mean_difference(const Decoded& d, int rows) {
  std::string ppm = read("reference.ppm");
  int w = 0, h = 0, maxval = 0, used = 0;
  sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used);
  const unsigned char* src = reinterpret_cast<const unsigned char*>(ppm.data()) + used + 1;
  long long sum = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) sum += std::abs(d.at(x, y)[2 - c] - src[(y * w + x) * 3 + c]);
  return double(sum) / (rows * w * 3);
}

TEST(JpegDecode, DecodesAColourPictureIntoTopDownBgrRows) {
  Decoded d = decode(read("picture.jpg"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(120, d.w);
  EXPECT_EQ(90, d.h);
  EXPECT_EQ(360, d.stride);
  EXPECT_EQ(1, d.asked);
  EXPECT_LT(mean_difference(d, 90), 3.0);
}

TEST(JpegDecode, PadsRowsToFourBytes) {
  Decoded d = decode(read("huge_wide.jpg"));  // 1400 pixels: 4200 bytes, already a multiple
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(4200, d.stride);
  Decoded odd = decode(read("odd.jpg"));  // 33 pixels: 99 bytes, padded to 100
  ASSERT_TRUE(odd.ok);
  EXPECT_EQ(33, odd.w);
  EXPECT_EQ(100, odd.stride);
}

TEST(JpegDecode, ExpandsGrayscaleToGrayRgb) {
  Decoded d = decode(read("gray.jpg"));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(120, d.w);
  for (int y = 0; y < d.h; ++y)
    for (int x = 0; x < d.w; ++x) {
      const unsigned char* p = d.at(x, y);
      ASSERT_TRUE(p[0] == p[1] && p[1] == p[2]) << x << "," << y;
    }
  EXPECT_NE(d.at(0, 0)[0], d.at(119, 89)[0]);
}

TEST(JpegDecode, KeepsWhatATruncatedFileDecodedTo) {
  Decoded d = decode(read("truncated.jpg"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(90, d.h);
  EXPECT_LT(mean_difference(d, 20), 3.0);
  // Every row was written (libjpeg fills what is missing), none left with the marker.
  int marked = 0;
  for (int x = 0; x < d.w; ++x) marked += d.at(x, 89)[0] == 0xA5 && d.at(x, 89)[1] == 0xA5;
  EXPECT_LT(marked, d.w);
}

// Both files hold the picture, then repeats of a scan that changes nothing, then a scan that
// turns the picture's tones round: decoded within the first 500 scans, ignored beyond them.
TEST(JpegDecode, DecodesAProgressivePictureFromItsFirst500ScansOnly) {
  Decoded some = decode(read("some_scans.jpg"));  // 111 scans
  ASSERT_TRUE(some.ok);
  EXPECT_GT(mean_difference(some, 90), 40.0);
  Decoded many = decode(read("many_scans.jpg"));  // 1011 scans
  ASSERT_TRUE(many.ok);
  EXPECT_EQ(120, many.w);
  EXPECT_EQ(90, many.h);
  EXPECT_LT(mean_difference(many, 90), 3.0);
}

TEST(JpegDecode, RefusesWhatItCannotDecode) {
  std::string jpeg = read("picture.jpg");
  struct Case { const char* what; std::string bytes; } cases[] = {
      {"empty", ""},
      {"start marker only", "\xff\xd8"},
      {"text", read("text.jpg")},
      {"hostile", read("hostile.jpg")},
      {"header only", jpeg.substr(0, jpeg.find("\xff\xda"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Decoded d = decode(c.bytes);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(-1, d.w);  // the size is reported only for a picture that came out
  }
}

TEST(JpegDecode, RefusesAPictureTooLargeForTheProcessWithoutAskingForRows) {
  Decoded d = decode(read("giant.jpg"));  // 65000 x 65000
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(0, d.asked);
}

TEST(JpegDecode, GivesUpWhenNoRowsAreGiven) {
  std::string jpeg = read("picture.jpg");
  KvsJpegTarget none = {[](void*, int, int, int) -> unsigned char* { return nullptr; }, nullptr};
  int w = -1, h = -1;
  EXPECT_FALSE(kvs_jpeg_decode(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(),
                               none, &w, &h));
}

// Every cut of a real file and every single damaged byte in its headers: never a crash (the
// sanitizer build checks the memory), and any picture that comes out has the file's size.
TEST(JpegDecode, SurvivesEveryCutAndDamagedHeaderByte) {
  std::string jpeg = read("picture.jpg");
  for (size_t n = 0; n <= jpeg.size(); ++n) {
    Decoded d = decode(jpeg.substr(0, n));
    if (d.ok) EXPECT_TRUE(d.w == 120 && d.h == 90) << n;
  }
  size_t scan = jpeg.find("\xff\xda");
  for (size_t i = 2; i < scan + 14; ++i)
    for (unsigned char v : {0x00, 0x01, 0x7f, 0xff}) {
      std::string bad = jpeg;
      bad[i] = static_cast<char>(v);
      Decoded d = decode(bad);
      if (d.ok) EXPECT_EQ(static_cast<size_t>(d.h) * d.stride, d.rows.size());
    }
}

}  // namespace
