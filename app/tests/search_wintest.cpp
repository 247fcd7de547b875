// Searches typed into the real window against the local video-search service.
#include "app_session.h"
#include <wininet.h>
#include <algorithm>

using namespace kvs_test;

namespace {

std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Every request line the service has received so far.
std::vector<std::string> requests() {
  std::vector<std::string> lines;
  std::string log = read_file(host_path(env("KVS_SERVICE_LOG"))), line;
  for (char c : log) {
    if (c == '\n') lines.push_back(line), line.clear();
    else if (c != '\r') line += c;
  }
  return lines;
}

std::string fetch(const std::string& address) {
  std::string body;
  HINTERNET net = InternetOpenA("kvs-test", INTERNET_OPEN_TYPE_DIRECT, 0, 0, 0);
  HINTERNET url = InternetOpenUrlA(net, address.c_str(), 0, 0, INTERNET_FLAG_RELOAD, 0);
  char buf[4096];
  DWORD n;
  while (url && InternetReadFile(url, buf, sizeof buf, &n) && n) body.append(buf, n);
  if (url) InternetCloseHandle(url);
  InternetCloseHandle(net);
  return body;
}

void set_fault(const char* mode) {
  fetch("http://" KVS_SERVICE_HOST "/control/fault?search=" + std::string(mode));
}

const std::string kTarget =
    "/VideoSearchService/V1/videoSearch?appid=" KVS_APPID "&query=";
const char kAllFormats[] =
    "&format=avi&format=flash&format=mpeg&format=msmedia&format=quicktime&format=realmedia";

// The request line the service logs for a search (WinINet sends a blank as %20).
std::string request_line(std::string words, const std::string& formats) {
  for (size_t at; (at = words.find(' ')) != std::string::npos;) words.replace(at, 1, "%20");
  return "GET " + kTarget + words + "&results=50" + formats + " HTTP/1.1";
}

// The result-file names a reply gives: the last path segment of each ClickUrl.
std::vector<std::string> hit_names(const std::string& body) {
  std::vector<std::string> names;
  for (size_t at = 0; (at = body.find("<ClickUrl>", at)) != std::string::npos;) {
    at += 10;
    size_t end = body.find("</ClickUrl>", at);
    std::string url = body.substr(at, end - at);
    names.push_back(url.substr(url.find_last_of('/') + 1));
  }
  return names;
}

std::string lower(std::string s) {
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

struct SearchApp : AppSession {
  std::string work() const { return temp + "QTX\\"; }
  std::string reply() const { return read_file(work() + "searchresults.xml"); }
  std::vector<std::string> row_names() const {
    std::vector<std::string> names;
    for (auto& r : list_rows(ctl(1), 2)) names.push_back(r[0]);
    return names;
  }
  size_t rows() const { return (size_t)SendMessageA(ctl(1), LVM_GETITEMCOUNT, 0, 0); }
  bool responsive() const {
    DWORD_PTR r;
    return SendMessageTimeoutA(win, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r) != 0;
  }
  // Visible top-level windows of the application besides the main window (a message box).
  struct Others { DWORD pid; HWND main; int n; };
  static BOOL CALLBACK count_other(HWND w, LPARAM lp) {
    Others* c = (Others*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == c->pid && w != c->main && IsWindowVisible(w)) ++c->n;
    return TRUE;
  }
  int other_windows() const {
    Others c = {proc.pi.dwProcessId, win, 0};
    EnumWindows(count_other, (LPARAM)&c);
    return c.n;
  }
  // Types `words` into the query field and presses Enter; waits until the service has seen
  // one more request and the reply file has been written.
  void search_by_enter(const std::string& words) {
    SetForegroundWindow(win);
    click(ctl(0));
    type_text(words);
    size_t before = requests().size();
    ASSERT_TRUE(press_until(VK_RETURN, [&] { return requests().size() > before; }));
    ASSERT_TRUE(wait_until([&] { return focus_of(win) == ctl(0) && control_text(ctl(0)).empty(); }));
  }
  void search_by_click() {
    size_t before = requests().size();
    click(ctl(2));
    ASSERT_TRUE(wait_until([&] { return requests().size() > before; }, 10000));
    ASSERT_TRUE(responsive());
  }
};

}  // namespace

TEST(Search, EnterSendsTheRequestAndRowsAppearSorted) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("enter")));
  app.search_by_enter("harbour");
  EXPECT_EQ(requests().back(), request_line("harbour", kAllFormats));
  ASSERT_TRUE(app.responsive());
  std::string body = fetch("http://" KVS_SERVICE_HOST + kTarget + "harbour&results=50" + kAllFormats);
  ASSERT_NE(body.find("<ClickUrl>"), std::string::npos);
  EXPECT_TRUE(app.reply() == body) << "the reply file differs from the served body";

  std::vector<std::string> want = hit_names(body);
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
  ASSERT_TRUE(wait_until([&] { return app.rows() == want.size(); }, 10000)) << app.rows();
  EXPECT_EQ(app.row_names(), want);
  for (auto& r : list_rows(app.ctl(1), 2)) EXPECT_FALSE(r[1].empty()) << r[0] << " has no type";
  EXPECT_EQ(focus_of(app.win), app.ctl(0));
  EXPECT_EQ(app.other_windows(), 0);

  // A second search adds its rows to the first one's.
  app.search_by_enter("railway");
  ASSERT_TRUE(wait_until([&] { return app.rows() == want.size() + 1; }, 10000)) << app.rows();
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, BoxesDecideTheFormatsAndSearchButtonKeepsText) {
  set_fault("none");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("boxes")));
  SetForegroundWindow(app.win);
  click(app.ctl(0));
  type_text("cats and dogs");
  // Flash and Quicktime only.
  for (int id : {7, 9, 10, 12}) click(app.ctl(id));
  app.search_by_click();
  EXPECT_EQ(requests().back(), request_line("cats and dogs", "&format=flash&format=quicktime"));
  EXPECT_EQ(control_text(app.ctl(0)), "cats and dogs");
  // No box at all: no format key.
  for (int id : {8, 11}) click(app.ctl(id));
  app.search_by_click();
  EXPECT_EQ(requests().back(), request_line("cats and dogs", ""));
  // Enter on the Search button searches and then empties the query field.
  click(app.ctl(7));
  click(app.ctl(0));
  key(VK_TAB);  // from the query field to Search
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(2); }, 3000));
  size_t before = requests().size();
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return requests().size() > before; }));
  EXPECT_EQ(requests().back(), request_line("cats and dogs", "&format=avi"));
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(0) && control_text(app.ctl(0)).empty(); }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, LargeReplyIsStoredWhole) {
  set_fault("large");
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("large")));
  app.search_by_enter("sea");
  std::string body = fetch("http://" KVS_SERVICE_HOST + kTarget + "sea&results=50" + kAllFormats);
  set_fault("none");
  EXPECT_GE(body.size(), 100000u);
  EXPECT_TRUE(app.reply() == body) << app.reply().size() << " bytes stored of " << body.size();
  EXPECT_EQ(app.close(), 0u);
}

TEST(Search, FaultyRepliesLeaveTheWindowWorking) {
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("faults")));
  set_fault("none");
  app.search_by_enter("harbour");
  ASSERT_TRUE(wait_until([&] { return app.rows() > 0; }, 10000));
  size_t rows = app.rows();

  for (const char* mode : {"http500", "cut", "zero", "notxml"}) {
    SCOPED_TRACE(mode);
    set_fault(mode);
    app.search_by_enter("waves");
    std::string body = fetch("http://" KVS_SERVICE_HOST + kTarget + "waves&results=50" + kAllFormats);
    std::string stored = app.reply();
    EXPECT_TRUE(app.responsive());
    EXPECT_EQ(app.other_windows(), 0);
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    if (std::string(mode) == "http500") EXPECT_TRUE(stored == body);
    if (std::string(mode) == "zero") {
      size_t z = body.find('\0');
      ASSERT_NE(z, std::string::npos);
      EXPECT_EQ(stored.substr(0, z), body.substr(0, z));
    }
    if (std::string(mode) == "cut") EXPECT_LE(stored.size(), body.size());
  }
  set_fault("none");
  // The window still searches.
  app.search_by_enter("railway");
  EXPECT_TRUE(wait_until([&] { return app.rows() > rows; }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

// Run with no service listening at the configured host.
TEST(ServiceDown, EmptyReplyFileAndRowsUnchanged) {
  SearchApp app;
  ASSERT_TRUE(app.launch("en", fresh_dir("down")));
  ASSERT_TRUE(write_file(app.work() + "files\\mine.txt", "a row of the user's"));
  ASSERT_TRUE(wait_until([&] { return app.rows() == 1; }, 10000));
  SetForegroundWindow(app.win);
  click(app.ctl(0));
  type_text("harbour");
  ASSERT_TRUE(press_until(VK_RETURN, [&] { return exists(app.work() + "searchresults.xml"); }));
  ASSERT_TRUE(wait_until([&] { return control_text(app.ctl(0)).empty(); }));
  bool ok = false;
  EXPECT_EQ(read_file(app.work() + "searchresults.xml", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(app.responsive());
  EXPECT_EQ(app.other_windows(), 0);
  EXPECT_EQ(app.row_names(), std::vector<std::string>{"mine.txt"});
  EXPECT_EQ(app.close(), 0u);
}
