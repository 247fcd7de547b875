// A search application under test beside the local video-search service: the service's request
// log, its fault switch, and searches typed into the window.
#pragma once
#include "app_session.h"
#include "wintest_http.h"
#include <algorithm>

namespace kvs_test {

// Every request line the service has received so far.
inline std::vector<std::string> requests() {
  std::vector<std::string> lines;
  std::string log = read_file(host_path(env("KVS_SERVICE_LOG"))), line;
  for (char c : log) {
    if (c == '\n') lines.push_back(line), line.clear();
    else if (c != '\r') line += c;
  }
  return lines;
}

inline void set_fault(const char* mode) {
  http_get("http://" KVS_SERVICE_HOST "/control/fault?search=" + std::string(mode));
}

const std::string kTarget =
    "/VideoSearchService/V1/videoSearch?appid=" KVS_APPID "&query=";
const char kAllFormats[] =
    "&format=avi&format=flash&format=mpeg&format=msmedia&format=quicktime&format=realmedia";

// The request line the service logs for a search (WinINet sends a blank as %20).
inline std::string request_line(std::string words, const std::string& formats) {
  for (size_t at; (at = words.find(' ')) != std::string::npos;) words.replace(at, 1, "%20");
  return "GET " + kTarget + words + "&results=50" + formats + " HTTP/1.1";
}

// The result-file names a reply gives: the last path segment of each ClickUrl.
inline std::vector<std::string> hit_names(const std::string& body) {
  std::vector<std::string> names;
  for (size_t at = 0; (at = body.find("<ClickUrl>", at)) != std::string::npos;) {
    at += 10;
    size_t end = body.find("</ClickUrl>", at);
    std::string url = body.substr(at, end - at);
    names.push_back(url.substr(url.find_last_of('/') + 1));
  }
  return names;
}

inline std::string lower(std::string s) {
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
    // The Enter poll reads the key's state, not the queue: a key still queued behind it would
    // miss the search, so Enter waits until the field shows every typed byte. Keys the display
    // dropped before the window took them are typed again, as a user who sees the field would.
    for (int attempt = 0; attempt < 3 && control_text(ctl(0)) != words; ++attempt) {
      if (attempt) SendMessageA(ctl(0), WM_SETTEXT, 0, (LPARAM)"");
      ASSERT_TRUE(begin_input(win)) << input_state();
      click(ctl(0));
      type_text(words);
      wait_until([&] { return control_text(ctl(0)) == words; }, 5000);
    }
    ASSERT_EQ(control_text(ctl(0)), words) << input_state();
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

}  // namespace kvs_test
