// Drives the demo without a display of the user's: `demo_driver search WORDS` types WORDS into
// the running application's query field, presses Enter, waits until the rows have settled and
// prints the window's client area on the screen (x y width height); `demo_driver close` closes it.
#include <stdio.h>
#include "wintest.h"

using namespace kvs_test;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWND win = wait_window(0, " KorvaneVideoSearch v1.4", 60000);
  if (!win) {
    fprintf(stderr, "demo_driver: the application's window did not appear\n");
    return 1;
  }
  if (!strcmp(argv[1], "close")) {
    PostMessageA(win, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (strcmp(argv[1], "search") || argc < 3) return 2;
  HWND query = GetDlgItem(win, 0), list = GetDlgItem(win, 1);
  SetForegroundWindow(win);
  click(query);
  type_text(argv[2]);
  auto rows = [&] { return (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0); };
  if (!press_until(VK_RETURN, [&] { return rows() > 0; }, 30000)) {
    fprintf(stderr, "demo_driver: no rows appeared for \"%s\"\n", argv[2]);
    return 1;
  }
  // Rows come in one re-read, but a second one may follow: wait until the count holds.
  for (int last = -1; last != rows();) {
    last = rows();
    Sleep(700);
  }
  // The client area: without a window manager nobody draws the frame.
  RECT r;
  GetClientRect(win, &r);
  MapWindowPoints(win, 0, (POINT*)&r, 2);
  printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  fprintf(stderr, "demo_driver: %d rows for \"%s\"\n", rows(), argv[2]);
  return 0;
}
