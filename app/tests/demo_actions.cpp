// Drives the shipped program through every result action against the demo videos, with the
// real download helper and popup, and prints what each action did:
//   demo_actions LAUNCHER VIDEOS RECORDER PREVIEW_BMP
// LAUNCHER is copied and started (English is chosen in its dialog); VIDEOS is the indexed
// folder (its clips are what the downloads must equal; the preview must equal the thumbnail the
// service serves); RECORDER stands in as the web browser for the run and records the addresses
// it is given; the preview window is saved to PREVIEW_BMP. Exit code: the number of faults.
#include <stdio.h>
#include "shipped_session.h"
#include "wintest_http.h"

using namespace kvs_test;

namespace {

const int kQuery = 0, kList = 1, kClearCache = 3, kHomepage = 6;
int g_faults;

void report(bool ok, const char* action, const std::string& detail) {
  printf("%-14s %s  %s\n", action, ok ? "ok   " : "FAULT", detail.c_str());
  fflush(stdout);
  if (!ok) ++g_faults;
}

// Answers the helper's save dialog with `typed`; true once `target` holds `bytes` and the helper
// has ended.
bool save_as(const std::string& typed, const std::string& target, const std::string& bytes) {
  HWND save = wait_top("#32770", "Save as");
  if (!save) return false;
  DWORD pid = 0;
  GetWindowThreadProcessId(save, &pid);
  HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, pid);
  answer_save_dialog(save, typed);
  bool ok = !bytes.empty() && wait_until([&] { return read_file(target) == bytes; }, 30000);
  if (helper) {
    ok = WaitForSingleObject(helper, 20000) == WAIT_OBJECT_0 && ok;
    CloseHandle(helper);
  }
  return ok;
}

// Saves the client area of a window as a 24-bit BMP (nobody draws frames without a window
// manager).
bool save_bmp(HWND w, const std::string& path) {
  RECT r;
  GetClientRect(w, &r);
  int width = r.right, height = r.bottom;
  if (width <= 0 || height <= 0) return false;
  POINT at = {0, 0};
  ClientToScreen(w, &at);
  HDC screen = GetDC(0), mem = CreateCompatibleDC(screen);
  BITMAPINFOHEADER bi = {sizeof bi, width, height, 1, 24, BI_RGB};
  void* bits = 0;
  HBITMAP bmp = CreateDIBSection(screen, (BITMAPINFO*)&bi, DIB_RGB_COLORS, &bits, 0, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, width, height, screen, at.x, at.y, SRCCOPY);
  GdiFlush();
  DWORD stride = (width * 3 + 3) & ~3u, size = stride * height;
  BITMAPFILEHEADER fh = {0x4d42, DWORD(sizeof fh + sizeof bi + size), 0, 0, DWORD(sizeof fh + sizeof bi)};
  std::string out((const char*)&fh, sizeof fh);
  out.append((const char*)&bi, sizeof bi);
  out.append((const char*)bits, size);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(0, screen);
  return write_file(path, out);
}

struct Demo : ShippedSession {
  std::string videos;
  HWND ctl(int id) const { return GetDlgItem(app, id); }
  std::string files() const { return temp + "\\QTX\\files\\"; }
  int rows() const { return (int)SendMessageA(ctl(kList), LVM_GETITEMCOUNT, 0, 0); }
  std::string name(int row) const { return list_rows(ctl(kList), 1)[row][0]; }
  POINT row_point(int row) const {
    RECT r = list_row_rect(ctl(kList), row);
    return {r.left + 40, (r.top + r.bottom) / 2};
  }
  void click_row(int row, bool right = false, bool twice = false) {
    SetForegroundWindow(app);
    POINT p = row_point(row);
    click_at(p.x, p.y, right, twice);
  }
  void menu(int row, int item) {
    click_row(row);
    click_row(row, true);
    choose_popup_item(item, 3);
  }
  bool opened_next(size_t before, const std::string& address) const {
    wait_until([&] { return browsed().size() > before; }, 15000);
    auto o = browsed();
    return o.size() == before + 1 && o.back() == address;
  }
  std::string first_line(const std::string& name) const {
    std::string t = read_file(files() + name);
    return t.substr(0, t.find_first_of("\r\n"));
  }
  std::string clip(const std::string& name) const { return read_file(videos + "\\" + name); }
  // The service names a folder's videos after the folder: /thumbs/<folder>/<file>.jpg.
  std::string thumb(const std::string& name) const {
    return http_get(KVS_HOMEPAGE "thumbs/" + videos.substr(videos.find_last_of('\\') + 1) + "/" + name + ".jpg");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: demo_actions LAUNCHER CATALOGUE RECORDER PREVIEW_BMP\n");
    return 100;
  }
  Demo d;
  d.videos = host_path(argv[2]);
  std::string trouble = d.start("demo_actions", argv[1], argv[3]);
  if (!trouble.empty()) {
    fprintf(stderr, "demo_actions: %s\n", trouble.c_str());
    return 100;
  }

  // One search: six hits, one per format.
  SetForegroundWindow(d.app);
  click(d.ctl(kQuery));
  type_text("mandelbrot");
  press_until(VK_RETURN, [&] { return d.rows() > 0; }, 30000);
  for (int last = -1; last != d.rows();) last = d.rows(), Sleep(700);
  printf("search         %d rows for \"mandelbrot\"\n", d.rows());
  if (d.rows() < 5) {
    fprintf(stderr, "demo_actions: too few rows to try every action\n");
    return 100;
  }
  std::string names[5], targets[2];
  for (int i = 0; i < 5; ++i) names[i] = d.name(i);

  // Open: the helper in open mode hands the clip's address to the browser.
  size_t seen = d.browsed().size();
  d.menu(0, 1);
  bool ok = d.opened_next(seen, d.first_line(names[0])) && !d.first_line(names[0]).empty();
  report(ok, "Open", names[0] + " -> " + (d.browsed().size() > seen ? d.browsed().back() : std::string("nothing")));

  // Download: the save dialog, a file typed in, the served clip fetched into it (the helper
  // appends the extension).
  std::string ext = names[1].substr(names[1].rfind('.'));
  std::string typed = d.root + "\\downloaded", target = typed + ext;
  targets[0] = target;
  d.menu(1, 2);
  ok = save_as(typed, target, d.clip(names[1]));
  report(ok, "Download",
         names[1] + " -> " + target + " (" + std::to_string(read_file(target).size()) + " of " +
             std::to_string(d.clip(names[1]).size()) + " bytes)");

  // Enter on the list: the selection downloaded, and its first row opened in the browser.
  seen = d.browsed().size();
  d.click_row(2);
  ext = names[2].substr(names[2].rfind('.'));
  typed = d.root + "\\entered";
  target = typed + ext;
  targets[1] = target;
  press_until(VK_RETURN, [&] { return wait_top("#32770", "Save as", 0) != 0; }, 20000);
  ok = save_as(typed, target, d.clip(names[2]));
  bool handed = d.opened_next(seen, d.first_line(names[2]));
  report(ok && handed, "Enter on list",
         names[2] + " -> " + target + (ok ? " (equal)" : " (differs)") +
             (handed ? ", browser got " + d.browsed().back() : ", browser got nothing"));

  // Double-click: the row's address in the browser.
  seen = d.browsed().size();
  d.click_row(3);
  d.click_row(3, false, true);
  ok = d.opened_next(seen, d.first_line(names[3]));
  report(ok, "Double-click",
         names[3] + " -> " + (d.browsed().size() > seen ? d.browsed().back() : std::string("nothing")));

  // Preview: the real popup with the served thumbnail; the main window waits for it.
  std::string thumb = d.thumb(names[4]);
  d.menu(4, 3);
  HWND preview = wait_top(0, "Preview");
  ok = preview && wait_until([&] { return read_file(d.temp + "\\QTX\\thumbnail.jpg") == thumb; }, 15000) &&
       !thumb.empty() && !IsWindowEnabled(d.app);
  if (preview) {
    Sleep(500);  // let it paint
    bool shot = save_bmp(preview, host_path(argv[4]));
    PostMessageA(preview, WM_CLOSE, 0, 0);
    ok = wait_until([&] { return !IsWindow(preview) && IsWindowEnabled(d.app); }, 10000) && ok;
    report(ok && shot, "Preview", names[4] + ".jpg shown (" + std::to_string(thumb.size()) + " bytes)" +
                                     (shot ? ", window saved" : ", window not saved"));
  } else {
    report(false, "Preview", "no preview window");
  }

  // Clear cache: the rows go; only the download folder stays.
  click(d.ctl(kClearCache));
  ok = wait_until([&] { return d.rows() == 0; }, 10000);
  auto left = folder_entries(d.temp + "\\QTX\\files");
  report(ok && left == std::vector<std::string>{"download"}, "Clear cache",
         std::to_string(d.rows()) + " rows, files folder holds " + std::to_string(left.size()) + " entries");

  // Homepage: our address in the browser.
  seen = d.browsed().size();
  click(d.ctl(kHomepage));
  ok = d.opened_next(seen, KVS_HOMEPAGE);
  report(ok, "Homepage",
         d.browsed().size() > seen ? d.browsed().back() : std::string("nothing"));

  DWORD code = d.close();
  ok = code == 0 && wait_until([&] { return folder_entries(d.temp).empty(); }, 10000);
  report(ok, "Close",
         "launcher exit code " + std::to_string(code) + ", " +
             std::to_string(folder_entries(d.temp).size()) + " entries left in TEMP");
  // Nothing of the run stays in the prefix's temporary folder.
  for (const std::string& f : targets) DeleteFileA(f.c_str());
  d.remove();
  return g_faults;
}
