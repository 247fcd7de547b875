// HTTP for Windows-side tests: what a server really serves, fetched the plain WinINet way.
// Test programs that include this link wininet.
#pragma once
#include <windows.h>
#include <wininet.h>
#include <string>

namespace kvs_test {

// The body served at `url` ("" when nothing could be fetched).
inline std::string http_get(const std::string& url) {
  std::string body;
  HINTERNET net = InternetOpenA("kvs-test", INTERNET_OPEN_TYPE_DIRECT, 0, 0, 0);
  HINTERNET h = net ? InternetOpenUrlA(net, url.c_str(), 0, 0, INTERNET_FLAG_RELOAD, 0) : 0;
  char buf[4096];
  DWORD n = 0;
  while (h && InternetReadFile(h, buf, sizeof buf, &n) && n) body.append(buf, n);
  if (h) InternetCloseHandle(h);
  if (net) InternetCloseHandle(net);
  return body;
}

}  // namespace kvs_test
