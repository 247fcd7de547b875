// The local service as Windows programs under Wine reach it: WinINet for searches (as the search
// application asks), URL downloads for clips. Run through kvs_service_test, which sets
// KVS_SERVICE_URL and KVS_SERVICE_LOG.
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include "wintest.h"

namespace {

using kvs_test::env;

const std::string kSearch =
    "/VideoSearchService/V1/videoSearch?appid=R7tqWzexPq0gNcaHmBi8sLkUyjv2OdTf5XnaQweu9CrpZ3hGjYoEx1VbMKs4FlT-";

struct Fetched {
  std::string body;
  DWORD status = 0;
  DWORD content_length = 0;
};

// As the search application fetches: direct connection, reload, 2048-byte reads.
Fetched fetch(const std::string& url) {
  Fetched f;
  HINTERNET net = InternetOpenA("ZQ@INET", INTERNET_OPEN_TYPE_DIRECT, 0, 0, 0);
  HINTERNET h = InternetOpenUrlA(net, url.c_str(), 0, 0, INTERNET_FLAG_RELOAD, 0);
  if (h) {
    DWORD size = sizeof f.status;
    HttpQueryInfoA(h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &f.status, &size, 0);
    size = sizeof f.content_length;
    HttpQueryInfoA(h, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &f.content_length, &size, 0);
    char buf[2048];
    DWORD n = 0;
    while (InternetReadFile(h, buf, sizeof buf, &n) && n) f.body.append(buf, n);
    InternetCloseHandle(h);
  }
  InternetCloseHandle(net);
  return f;
}

TEST(ServiceFromWine, AnswersSearchesAndServesClips) {
  std::string base = env("KVS_SERVICE_URL");
  ASSERT_FALSE(base.empty()) << "run through service/testing/kvs-service.sh";

  std::string request = kSearch + "&query=rain&results=50&format=quicktime";
  Fetched f = fetch(base + request);
  EXPECT_EQ(f.status, 200u);
  EXPECT_NE(f.body.find("<ClickUrl>" + base + "/videos/rain-window.mov</ClickUrl>"), std::string::npos);
  EXPECT_NE(f.body.find("<Url>" + base + "/thumbs/rain-window.jpg</Url>"), std::string::npos);
  std::string log = kvs_test::read_file("Z:" + env("KVS_SERVICE_LOG"));
  EXPECT_NE(log.find("GET " + request + " HTTP/1.1\n"), std::string::npos) << log;

  Fetched forbidden = fetch(base + "/VideoSearchService/V1/videoSearch?appid=nope&query=rain");
  EXPECT_EQ(forbidden.status, 403u);
  EXPECT_NE(forbidden.body.find("<Error>"), std::string::npos);

  std::string dir = kvs_test::fresh_dir("service");
  std::string clip = dir + "\\rain-window.mov";
  EXPECT_EQ(URLDownloadToFileA(0, (base + "/videos/rain-window.mov").c_str(), clip.c_str(), 0, 0), S_OK);
  std::string bytes = kvs_test::read_file(clip);
  EXPECT_EQ(bytes.size(), 290u);
  EXPECT_EQ(bytes.substr(0, 32), "KVS fixture clip rain-window.mov");
  DeleteFileA(clip.c_str());
  RemoveDirectoryA(dir.c_str());
}

// Started with --fault cut: the reply announces its whole length and ends after half of it.
TEST(ServiceFromWine, CutReplyEndsEarly) {
  std::string base = env("KVS_SERVICE_URL");
  ASSERT_FALSE(base.empty()) << "run through service/testing/kvs-service.sh";
  Fetched f = fetch(base + kSearch + "&query=sample&results=50");
  EXPECT_EQ(f.status, 200u);
  EXPECT_GT(f.content_length, 4096u);
  EXPECT_EQ(f.body.size(), f.content_length / 2);
  EXPECT_EQ(f.body.substr(0, 5), "<?xml");
}

}  // namespace
