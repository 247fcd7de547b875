// Drives the demo and the README pictures without a display of the user's. Each command finds
// the running application's window and prints a rectangle on the screen (x y width height):
//   demo_driver search WORDS   types WORDS into the query field, clicks Search, waits until the
//                              rows have settled; prints the client area (without a window
//                              manager nobody draws the frame)
//   demo_driver window         prints the whole window (where Wine draws the frame itself)
//   demo_driver preview ROW    opens the preview of row ROW (from 0) through the row's menu and
//                              prints the preview window once its picture is shown
//   demo_driver close          closes an open preview, then the application
#include <stdio.h>
#include <stdlib.h>
#include "wintest.h"

using namespace kvs_test;

namespace {

const char kAppTitle[] = " KorvaneVideoSearch v1.4";
const char kPreviewClass[] = "KvsPreview";
const int kQuery = 0, kList = 1, kSearch = 2, kMenuItems = 3, kMenuPreview = 3;

void print_rect(RECT r) { printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWND win = wait_window(0, kAppTitle, 60000);
  if (!win) {
    fprintf(stderr, "demo_driver: the application's window did not appear\n");
    return 1;
  }
  std::string command = argv[1];
  HWND list = GetDlgItem(win, kList);
  auto rows = [&] { return (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); };
  RECT r;

  if (command == "close") {
    if (HWND preview = wait_top(kPreviewClass, 0, 0)) {
      PostMessageA(preview, WM_CLOSE, 0, 0);
      wait_until([&] { return IsWindowEnabled(win); }, 10000);
    }
    PostMessageA(win, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (command == "window") {
    GetWindowRect(win, &r);
    print_rect(r);
    return 0;
  }
  if (command == "preview" && argc >= 3) {
    int row = atoi(argv[2]);
    if (row >= rows()) {
      fprintf(stderr, "demo_driver: there is no row %d to preview\n", row);
      return 1;
    }
    SetForegroundWindow(win);
    RECT rr = list_row_rect(list, row);
    POINT p = {rr.left + 40, (rr.top + rr.bottom) / 2};
    // On Wine's own desktop a click right after the pointer moved may go nowhere: the menu is
    // opened and its item clicked again while neither the menu has gone nor the main window is
    // disabled (which it is while the preview runs).
    HWND preview = 0;
    for (int i = 0; i < 5 && !preview && IsWindowEnabled(win); ++i) {
      if (!wait_popup_menu(0)) {
        click_at(p.x, p.y);
        click_at(p.x, p.y, true);
      }
      choose_popup_item(kMenuPreview, kMenuItems);
      preview = wait_top(kPreviewClass, 0, 3000);
    }
    // The window shows once its picture has been fetched and decoded; then give it time to paint.
    if (!preview) preview = wait_top(kPreviewClass, 0, 30000);
    if (!preview) {
      fprintf(stderr, "demo_driver: no preview window for row %d\n", row);
      return 1;
    }
    Sleep(500);
    GetWindowRect(preview, &r);
    print_rect(r);
    return 0;
  }
  if (command != "search" || argc < 3) return 2;

  // Keys go where the focus is: type until the field shows the words (on Wine's own desktop the
  // first click after the pointer moved may go nowhere, and the focus with it).
  HWND query = GetDlgItem(win, kQuery);
  for (int i = 0; i < 5 && control_text(query) != argv[2]; ++i) {
    SendMessageA(query, WM_SETTEXT, 0, (LPARAM) "");
    click(query);
    Sleep(200);
    type_text(argv[2]);
  }
  if (control_text(query) != argv[2]) {
    fprintf(stderr, "demo_driver: the query field did not take \"%s\"\n", argv[2]);
    return 1;
  }
  // The Search button leaves the words in the field (Enter would empty it), so a picture shows
  // what was searched for. A click may land before the window listens: click until rows come.
  bool found = false;
  for (int i = 0; i < 3 && !found; ++i) {
    click(GetDlgItem(win, kSearch));
    found = wait_until([&] { return rows() > 0; }, 10000);
  }
  if (!found) {
    fprintf(stderr, "demo_driver: no rows appeared for \"%s\"\n", argv[2]);
    return 1;
  }
  // Rows come in one re-read, but a second one may follow: wait until the count holds.
  for (int last = -1; last != rows();) {
    last = rows();
    Sleep(700);
  }
  GetClientRect(win, &r);
  MapWindowPoints(win, 0, (POINT*)&r, 2);
  print_rect(r);
  fprintf(stderr, "demo_driver: %d rows for \"%s\"\n", rows(), argv[2]);
  return 0;
}
