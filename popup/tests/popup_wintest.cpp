// Drives popup.dll as the search application does: PopUp on the main thread against a local
// HTTP server, while a second thread looks at the preview window as a user would see it and
// closes it.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "wintest_gtest.h"

namespace {

std::string g_dll_en, g_dll_de, g_data;
int g_port;

std::string windows_path(const char* unix_path) {
  std::string s = std::string("Z:") + unix_path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// A small HTTP server on 127.0.0.1 that serves the test pictures (404 for anything else).
// "stall.jpg" is the picture's head and half its bytes, and then nothing more, ever.
// Each connection has a thread of its own: a client that keeps its connection open after the
// answer (the answer is drained until it closes) must not hold up the next request.
DWORD WINAPI serve_one(LPVOID arg) {
  SOCKET c = (SOCKET)(UINT_PTR)arg;
  std::string req;
  char buf[2048];
  while (req.find("\r\n\r\n") == std::string::npos) {
    int n = recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, n);
  }
  std::string name = req.size() > 5 ? req.substr(5, req.find(' ', 5) - 5) : "";  // after "GET /"
  if (name == "stall.jpg") {
    std::string body = kvs_test::read_file(g_data + "\\picture.jpg");
    std::string part = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2);
    send(c, part.data(), (int)part.size(), 0);
    return 0;  // the connection stays open, half-way, for the rest of the run
  }
  bool ok = false;
  std::string body = name.find_first_of("/\\") == std::string::npos
                         ? kvs_test::read_file(g_data + "\\" + name, &ok)
                         : std::string();
  std::string head = ok ? "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n"
                        : "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n";
  if (!ok) body = "<html>not found</html>";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string all = head + body;
  send(c, all.data(), (int)all.size(), 0);
  shutdown(c, SD_SEND);
  while (recv(c, buf, sizeof buf, 0) > 0) {
  }
  closesocket(c);
  return 0;
}

DWORD WINAPI serve(LPVOID arg) {
  SOCKET listener = (SOCKET)(UINT_PTR)arg;
  for (;;) {
    SOCKET c = accept(listener, 0, 0);
    if (c == INVALID_SOCKET) return 0;
    HANDLE t = CreateThread(0, 0, serve_one, (LPVOID)(UINT_PTR)c, 0, 0);
    if (t) CloseHandle(t);
    else closesocket(c);
  }
}

void start_server() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, (sockaddr*)&a, sizeof a);
  listen(s, 8);
  int len = sizeof a;
  getsockname(s, (sockaddr*)&a, &len);
  g_port = ntohs(a.sin_port);
  CreateThread(0, 0, serve, (LPVOID)(UINT_PTR)s, 0, 0);
}

std::string url(const std::string& name) {
  return "http://127.0.0.1:" + std::to_string(g_port) + "/" + name;
}

// A picture as 8-bit RGB triples, rows top to bottom.
struct Pixels {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[(y * w + x) * 3]; }
};

Pixels read_ppm(const std::string& path) {
  Pixels p;
  std::string s = kvs_test::read_file(path);
  int maxval = 0, used = 0;
  sscanf(s.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxval, &used);
  p.rgb.assign(s.begin() + used + 1, s.end());
  return p;
}

// What the preview looked like, gathered by the second thread (GoogleTest's checks are made
// on the main thread afterwards).
struct Seen {
  bool found = false;
  HWND window = 0;
  std::string title;
  LONG style = 0, exstyle = 0;
  DWORD class_style = 0;
  RECT outer = {}, client = {};
  bool has_picture = false;
  POINT picture_at = {};
  SIZE picture_size = {};
  bool open_after_input = false;
  Pixels shot;  // the visible part of the picture control, read from the screen
};

enum class CloseBy { message, close_box, alt_f4, quit };

struct Drive {
  CloseBy close = CloseBy::message;
  DWORD caller_thread = GetCurrentThreadId();
  bool click_and_escape = false;
  Seen seen;
  std::string address;  // of the call under way
};

Pixels screenshot(HWND w, int x, int y, int cx, int cy) {
  Pixels p;
  if (cx <= 0 || cy <= 0) return p;
  HDC dc = GetDC(w);
  HDC mem = CreateCompatibleDC(dc);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = cx;
  bi.bmiHeader.biHeight = -cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = 0;
  HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, 0, 0);
  HGDIOBJ old = SelectObject(mem, b);
  BitBlt(mem, 0, 0, cx, cy, dc, x, y, SRCCOPY);
  GdiFlush();
  p.w = cx, p.h = cy;
  const unsigned char* q = (const unsigned char*)bits;
  for (int i = 0; i < cx * cy; ++i) p.rgb.insert(p.rgb.end(), {q[i * 4 + 2], q[i * 4 + 1], q[i * 4]});
  SelectObject(mem, old);
  DeleteObject(b);
  DeleteDC(mem);
  ReleaseDC(w, dc);
  return p;
}

DWORD WINAPI look_and_close(LPVOID arg) {
  Drive& d = *(Drive*)arg;
  Seen& s = d.seen;
  // Only a bound for a PopUp that never shows its window; a loaded machine (builds and tests
  // of others beside this one) can take many seconds for the download and the window.
  HWND w = kvs_test::wait_window(GetCurrentProcessId(), 0, 90000);
  if (!w) {
    fprintf(stderr, "no preview window appeared for %s\n", d.address.c_str());
    ExitProcess(3);  // PopUp would wait for ever
  }
  s.found = true;
  s.window = w;
  s.title = kvs_test::text_of(w);
  s.style = GetWindowLongA(w, GWL_STYLE);
  s.exstyle = GetWindowLongA(w, GWL_EXSTYLE);
  s.class_style = GetClassLongA(w, GCL_STYLE);
  GetWindowRect(w, &s.outer);
  GetClientRect(w, &s.client);
  HWND pic = FindWindowExA(w, 0, "Static", 0);
  s.has_picture = pic != 0;
  if (pic) {
    RECT r;
    GetWindowRect(pic, &r);
    MapWindowPoints(0, w, (POINT*)&r, 2);
    s.picture_at = {r.left, r.top};
    s.picture_size = {r.right - r.left, r.bottom - r.top};
    // Painted by the window's own thread before reading the screen.
    RedrawWindow(w, 0, 0, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    s.shot = screenshot(w, r.left, r.top, std::min(r.right, s.client.right) - r.left,
                        std::min(r.bottom, s.client.bottom) - r.top);
  }
  if (d.click_and_escape) {
    if (pic) kvs_test::click(pic);
    kvs_test::click_at((s.outer.left + s.outer.right) / 2, s.outer.bottom - 2);
    EXPECT_TRUE(kvs_test::begin_input(w)) << kvs_test::input_state();
    kvs_test::key(VK_ESCAPE);
    kvs_test::key(VK_RETURN);
    Sleep(300);  // nothing is to happen: give it the time it would take
    s.open_after_input = IsWindow(w) && IsWindowVisible(w);
  }
  switch (d.close) {
    case CloseBy::close_box:
      PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case CloseBy::alt_f4:
      EXPECT_TRUE(kvs_test::begin_input(w)) << kvs_test::input_state();
      kvs_test::key(VK_MENU, true);
      kvs_test::key(VK_F4);
      {
        INPUT up = {};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = VK_MENU;
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(1, &up, sizeof(INPUT));
      }
      break;
    case CloseBy::quit:  // the caller's thread is asked to end while the preview is open
      PostThreadMessageA(d.caller_thread, WM_QUIT, 7, 0);
      // Should the request be lost, close the window anyway: the test fails instead of hanging.
      if (!kvs_test::wait_until([w] { return !IsWindow(w); }, 5000)) PostMessageA(w, WM_CLOSE, 0, 0);
      break;
    default:
      PostMessageA(w, WM_CLOSE, 0, 0);
  }
  return 0;
}

typedef int(__stdcall* PopUpFn)(char*, char*);

// Calls PopUp(address, folder) from the library at `dll` as the search application does
// (load, call, unload) while a second thread looks at the window and closes it; several
// addresses make as many calls in a row from the one loaded library. `d` tells of the last.
int pop_up(const std::string& dll, const std::vector<std::string>& addresses,
           const std::string& folder, Drive& d) {
  HMODULE lib = LoadLibraryA(dll.c_str());
  EXPECT_TRUE(lib != 0) << dll;
  if (!lib) return -1;
  PopUpFn fn = (PopUpFn)GetProcAddress(lib, "PopUp");
  EXPECT_TRUE(fn != 0);
  int result = -1;
  for (size_t i = 0; fn && i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    d.seen = Seen();
    d.address = address;
    HANDLE t = CreateThread(0, 0, look_and_close, &d, 0, 0);
    std::vector<char> a(address.begin(), address.end()), f(folder.begin(), folder.end());
    a.push_back(0), f.push_back(0);
    result = fn(a.data(), f.data());
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    EXPECT_FALSE(IsWindow(d.seen.window)) << "the preview window outlived PopUp";
  }
  FreeLibrary(lib);
  return result;
}

int pop_up(const std::string& dll, const std::string& address, const std::string& folder,
           Drive& d) {
  return pop_up(dll, std::vector<std::string>{address}, folder, d);
}

int screen_w() { return GetSystemMetrics(SM_CXSCREEN); }
int screen_h() { return GetSystemMetrics(SM_CYSCREEN); }

int width(const RECT& r) { return r.right - r.left; }
int height(const RECT& r) { return r.bottom - r.top; }

// The window's place and size for a picture of w x h, and a picture control of that size.
// The client is w + 10 by h + 2, except that a captioned window is never narrower than the
// system's minimum, which widens the window of a small picture.
void expect_layout(const Seen& s, int w, int h) {
  ASSERT_TRUE(s.found);
  RECT frame = {0, 0, w + 10, h + 2};
  AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU, FALSE, 0);
  int widened = std::max(0, GetSystemMetrics(SM_CXMINTRACK) - width(frame));
  EXPECT_EQ(width(s.client), w + 10 + widened);
  EXPECT_EQ(height(s.client), h + 2);
  EXPECT_EQ((screen_w() - width(s.outer)) / 2, s.outer.left);
  EXPECT_EQ((screen_h() - height(s.outer)) / 2, s.outer.top);
  ASSERT_TRUE(s.has_picture);
  EXPECT_EQ(5, s.picture_at.x);
  EXPECT_EQ(5, s.picture_at.y);
  EXPECT_EQ(w, s.picture_size.cx);
  EXPECT_EQ(h, s.picture_size.cy);
}

// Mean and worst difference of the shown picture against the source, over what is visible.
void expect_shows(const Pixels& shown, const Pixels& source, double mean_limit, int worst_limit) {
  ASSERT_GT(shown.w, 0);
  ASSERT_LE(shown.w, source.w);
  ASSERT_LE(shown.h, source.h);
  long long sum = 0;
  int worst = 0;
  for (int y = 0; y < shown.h; ++y)
    for (int x = 0; x < shown.w; ++x)
      for (int c = 0; c < 3; ++c) {
        int diff = std::abs(shown.at(x, y)[c] - source.at(x, y)[c]);
        sum += diff;
        worst = std::max(worst, diff);
      }
  double mean = double(sum) / (shown.w * shown.h * 3);
  EXPECT_LT(mean, mean_limit);
  EXPECT_LT(worst, worst_limit);
}

std::string picture_file(const std::string& folder) { return folder + "\\thumbnail.jpg"; }

TEST(PopUp, ShowsAJpegCentredInAToolWindowAndLeavesTheFile) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, url("picture.jpg"), folder, d));
  const Seen& s = d.seen;
  EXPECT_EQ("Preview", s.title);
  expect_layout(s, 120, 90);
  EXPECT_EQ(WS_CAPTION | WS_SYSMENU, s.style & (WS_CAPTION | WS_SYSMENU | WS_THICKFRAME |
                                                 WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_CHILD));
  EXPECT_EQ(WS_EX_TOOLWINDOW, s.exstyle & (WS_EX_TOOLWINDOW | WS_EX_APPWINDOW));
  EXPECT_EQ(0u, s.class_style & CS_NOCLOSE);
  // The client is 2 pixels taller than the picture, so its last 3 rows lie below the edge.
  EXPECT_EQ(120, s.shot.w);
  EXPECT_EQ(87, s.shot.h);
  expect_shows(s.shot, read_ppm(g_data + "\\reference.ppm"), 3.0, 80);
  EXPECT_EQ(kvs_test::read_file(g_data + "\\picture.jpg"), kvs_test::read_file(picture_file(folder)));
}

TEST(PopUp, ShowsAGrayscaleJpegInGrayAtFullSize) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  d.close = CloseBy::close_box;
  EXPECT_EQ(0, pop_up(g_dll_en, url("gray.jpg"), folder, d));
  expect_layout(d.seen, 120, 90);
  const Pixels& p = d.seen.shot;
  ASSERT_EQ(120, p.w);
  int darkest = 255, lightest = 0;
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const unsigned char* c = p.at(x, y);
      ASSERT_TRUE(c[0] == c[1] && c[1] == c[2]) << x << "," << y;
      darkest = std::min<int>(darkest, c[0]), lightest = std::max<int>(lightest, c[0]);
    }
  EXPECT_GT(lightest - darkest, 150);  // the gradients, not one flat tone
}

TEST(PopUp, ShowsABitmapAndAnIconWhateverTheFileIsCalled) {
  struct Case { const char* file; int w, h; } cases[] = {{"bitmap.jpg", 64, 48}, {"icon.ico", 32, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string folder = kvs_test::fresh_dir("popup");
    Drive d;
    EXPECT_EQ(0, pop_up(g_dll_en, url(c.file), folder, d));
    expect_layout(d.seen, c.w, c.h);
  }
  // The bitmap's pixels are the source's exactly.
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  pop_up(g_dll_en, url("bitmap.jpg"), folder, d);
  expect_shows(d.seen.shot, read_ppm(g_data + "\\small.ppm"), 0.01, 1);
}

// Files that hold no picture that can be shown: the empty 10 x 2 window, and the process
// (this test) goes on.
TEST(PopUp, ShowsAnEmptyWindowForFilesThatHoldNoPicture) {
  const char* files[] = {"fake_bitmap.jpg", "text.jpg", "hostile.jpg", "giant.jpg",
                         "no_such_file.jpg"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    std::string folder = kvs_test::fresh_dir("popup");
    Drive d;
    EXPECT_EQ(0, pop_up(g_dll_en, url(f), folder, d));
    expect_layout(d.seen, 0, 0);
    EXPECT_EQ("Preview", d.seen.title);
  }
}

TEST(PopUp, KeepsWhatATruncatedJpegDecodedTo) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, url("truncated.jpg"), folder, d));
  expect_layout(d.seen, 120, 90);
  // The first rows came before the cut and show the picture.
  Pixels top = d.seen.shot;
  ASSERT_GE(top.h, 20);
  top.h = 20;
  top.rgb.resize(top.w * top.h * 3);
  expect_shows(top, read_ppm(g_data + "\\reference.ppm"), 3.0, 80);
}

// A progressive file of a thousand scans whose last one would turn the tones round: the
// decoder stops after 500 scans and the picture shows as the scans before made it.
TEST(PopUp, ShowsAManyScanJpegAsItsFirstScansMadeIt) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, url("many_scans.jpg"), folder, d));
  expect_layout(d.seen, 120, 90);
  expect_shows(d.seen.shot, read_ppm(g_data + "\\reference.ppm"), 3.0, 80);
}

TEST(PopUp, UnreachableAddressShowsWhatTheFolderAlreadyHolds) {
  std::string dead = "http://127.0.0.1:1/picture.jpg";
  std::string empty = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, dead, empty, d));
  expect_layout(d.seen, 0, 0);

  std::string used = kvs_test::fresh_dir("popup");
  Drive first, again;
  pop_up(g_dll_en, url("picture.jpg"), used, first);
  EXPECT_EQ(0, pop_up(g_dll_en, dead, used, again));
  expect_layout(again.seen, 120, 90);
  expect_shows(again.seen.shot, read_ppm(g_data + "\\reference.ppm"), 3.0, 80);
}

// Only web addresses are downloaded: a local path or a file: address copies nothing.
TEST(PopUp, DownloadsOnlyWebAddresses) {
  std::string local = g_data + "\\picture.jpg";
  std::string file_url = "file:///" + local;
  for (const std::string& address : {local, file_url}) {
    SCOPED_TRACE(address);
    std::string folder = kvs_test::fresh_dir("popup");
    Drive d;
    EXPECT_EQ(0, pop_up(g_dll_en, address, folder, d));
    expect_layout(d.seen, 0, 0);
    EXPECT_FALSE(kvs_test::exists(picture_file(folder)));
  }
}

TEST(PopUp, CutsAPictureLargerThanTheScreenDownToIt) {
  ASSERT_LT(screen_w(), 1400);
  ASSERT_LT(screen_h(), 1100);
  std::string folder = kvs_test::fresh_dir("popup");
  Drive both;
  EXPECT_EQ(0, pop_up(g_dll_en, url("huge_both.jpg"), folder, both));
  const Seen& s = both.seen;
  EXPECT_EQ(0, s.outer.left);
  EXPECT_EQ(0, s.outer.top);
  EXPECT_EQ(screen_w(), width(s.outer));
  EXPECT_EQ(screen_h(), height(s.outer));
  EXPECT_EQ(1400, s.picture_size.cx);
  EXPECT_EQ(1100, s.picture_size.cy);

  Drive wide;
  EXPECT_EQ(0, pop_up(g_dll_en, url("huge_wide.jpg"), folder, wide));
  const Seen& w = wide.seen;
  EXPECT_EQ(0, w.outer.left);
  EXPECT_EQ(screen_w(), width(w.outer));
  EXPECT_EQ(202, height(w.client));
  EXPECT_EQ((screen_h() - height(w.outer)) / 2, w.outer.top);
}

TEST(PopUp, GermanBuildIsTitledVorschau) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_de, url("picture.jpg"), folder, d));
  EXPECT_EQ("Vorschau", d.seen.title);
  expect_layout(d.seen, 120, 90);
}

TEST(PopUp, ClicksAndKeysDoNotCloseTheWindowButAltF4Does) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  d.click_and_escape = true;
  d.close = CloseBy::alt_f4;
  EXPECT_EQ(0, pop_up(g_dll_en, url("picture.jpg"), folder, d));
  EXPECT_TRUE(d.seen.open_after_input);
}

// A quit request for the caller's thread closes the preview and stays in the caller's queue,
// so the caller's own message loop still ends.
TEST(PopUp, LeavesAQuitRequestToTheCaller) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  d.close = CloseBy::quit;
  EXPECT_EQ(0, pop_up(g_dll_en, url("picture.jpg"), folder, d));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, 0, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(7u, m.wParam);
}

TEST(PopUp, RunsTwiceInARowFromOneLoadedLibrary) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, {url("picture.jpg"), url("bitmap.jpg")}, folder, d));
  expect_layout(d.seen, 64, 48);
  expect_shows(d.seen.shot, read_ppm(g_data + "\\small.ppm"), 0.01, 1);
}

}  // namespace

// popup_wintest <English popup.dll> <German popup.dll> <folder of test pictures> (host paths)
// A picture whose transfer stops half-way and never ends still gets its preview window in
// time, and PopUp returns once it is closed. Last: the given-up download keeps the library
// loaded in this process for the rest of the run.
TEST(PopUp, ATransferThatStallsDoesNotHoldThePreview) {
  std::string folder = kvs_test::fresh_dir("popup");
  Drive d;
  EXPECT_EQ(0, pop_up(g_dll_en, url("stall.jpg"), folder, d));
  EXPECT_TRUE(d.seen.found);
  EXPECT_EQ("Preview", d.seen.title);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 4) {
    fprintf(stderr, "usage: popup_wintest EN_DLL DE_DLL PICTURES\n");
    return 2;
  }
  g_dll_en = windows_path(argv[1]);
  g_dll_de = windows_path(argv[2]);
  g_data = windows_path(argv[3]);
  start_server();
  return RUN_ALL_TESTS();
}
