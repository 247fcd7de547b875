// A search application under test whose actions are recorded: stand-ins take the download
// helper's place and the prefix's handler of web addresses, and rows are picked with the mouse
// and keys.
#pragma once
#include "service_session.h"

namespace kvs_test {

inline std::string quoted(const std::string& s) { return "\"" + s + "\""; }

struct ActionsApp : SearchApp {
  std::string rec;  // where the stand-ins write what they were started with
  std::string helper() const { return work() + "files\\download\\download.exe"; }
  std::string files() const { return work() + "files"; }

  bool start(const char* tag) {
    rec = fresh_dir((std::string(tag) + "_rec").c_str());
    if (!launch("en", fresh_dir(tag), {{"KVS_RECORD_TO", rec}})) return false;
    // After start-up the stand-in takes the download helper's place.
    return CopyFileA(host_path(KVS_TEST_RECORDER).c_str(), helper().c_str(), FALSE) != 0;
  }
  std::vector<std::string> recorded(const char* who) const {
    std::vector<std::string> lines;
    std::string text = read_file(rec + "\\" + who + ".txt"), line;
    for (char c : text) {
      if (c == '\n') lines.push_back(line), line.clear();
      else if (c != '\r') line += c;
    }
    return lines;
  }
  // The helper's expected record: its quoted path, the parameters, its working directory.
  std::string helper_line(const std::string& params) const {
    return quoted(helper()) + params + "|" + files();
  }
  size_t wait_records(const char* who, size_t count) const {
    wait_until([&] { return recorded(who).size() >= count; }, 15000);
    return recorded(who).size();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (auto& r : list_rows(ctl(1), 1)) n.push_back(r[0]);
    return n;
  }
  int row_of(const std::string& name) const {
    auto n = names();
    return int(std::find(n.begin(), n.end(), name) - n.begin());
  }
  POINT row_point(int row) const {
    RECT r = list_row_rect(ctl(1), row);
    return {r.left + 40, (r.top + r.bottom) / 2};
  }
  void click_row(int row) {
    ASSERT_TRUE(begin_input(win)) << input_state();
    POINT p = row_point(row);
    click_at(p.x, p.y);
  }
  // Adds row `to` to the selection from the focused row `from` with the keyboard: Ctrl and the
  // arrows move the focus without selecting, Ctrl+Space toggles. (Under Wine the list takes no
  // Ctrl or Shift held with a synthesized click.)
  void ctrl_toggle(int from, int to) {
    key(VK_CONTROL, true);
    for (int i = from; i != to; i += to > from ? 1 : -1) key(to > from ? VK_DOWN : VK_UP);
    key(VK_SPACE);
    key_up(VK_CONTROL);
  }
  // Extends the selection from the focused row `from` to `to` with Shift and the arrows.
  void shift_extend(int from, int to) {
    key(VK_SHIFT, true);
    for (int i = from; i != to; i += to > from ? 1 : -1) key(to > from ? VK_DOWN : VK_UP);
    key_up(VK_SHIFT);
  }
  size_t selected() const { return (size_t)SendMessageA(ctl(1), LVM_GETSELECTEDCOUNT, 0, 0); }
  // Right-clicks a row and chooses menu item 1 (Open), 2 (Download) or 3 (Preview).
  void menu(int row, int item) {
    POINT p = row_point(row);
    click_at(p.x, p.y, true);
    ASSERT_TRUE(choose_popup_item(item, 3)) << "no result menu";
  }
  void search_rows(std::initializer_list<const char*> words, size_t rows_wanted) {
    for (const char* w : words) search_by_enter(w);
    ASSERT_TRUE(wait_until([&] { return rows() == rows_wanted; })) << rows();
  }
};

// The prefix's web-address handler, recording into the same folder as the helper's stand-in.
struct Browser {
  std::string exe;
  ShellHandlerOverride handler;
  explicit Browser(const std::string& rec)
      : exe(rec + "\\browser.exe"), handler(quoted(rec + "\\browser.exe") + " \"%1\"") {
    CopyFileA(host_path(KVS_TEST_RECORDER).c_str(), exe.c_str(), FALSE);
  }
  // The address in a record of the browser stand-in.
  static std::string address(const std::string& record) {
    size_t end = record.rfind("\"|"), start = record.rfind(" \"", end);
    return end == std::string::npos || start == std::string::npos ? "" : record.substr(start + 2, end - start - 2);
  }
};

inline std::string click_url(const std::string& name) {
  return "http://" KVS_SERVICE_HOST "/videos/" + name;
}


// The preview window of process `pid` (other than `not_this`), waiting up to 15 seconds.
inline HWND preview_window(DWORD pid, HWND not_this = 0) {
  HWND found = 0;
  wait_until([&] {
    FindCtx c = {pid, "Preview", 0};
    EnumWindows(find_proc, (LPARAM)&c);
    found = c.found != not_this ? c.found : 0;
    return found != 0;
  }, 15000);
  return found;
}


}  // namespace kvs_test
