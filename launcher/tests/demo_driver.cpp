// Drives the launcher's part of the demo without a display of the user's:
// `launcher_demo_driver dialog` waits for the language dialog and prints where it is on the
// screen (x y width height); `launcher_demo_driver english` clicks its "English" button.
#include <stdio.h>
#include <string.h>

#include "wintest.h"

using namespace kvs_test;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  HWND dialog = wait_window(0, "KorvaneVideoSearch v1.4", 60000);
  if (!dialog) {
    fprintf(stderr, "launcher_demo_driver: the language dialog did not appear\n");
    return 1;
  }
  if (!strcmp(argv[1], "english")) {
    HWND english = GetDlgItem(dialog, 1);
    if (control_text(english) != "English") english = GetDlgItem(dialog, 2);
    click(english);
    return 0;
  }
  if (strcmp(argv[1], "dialog")) return 2;
  Sleep(300);  // let it paint
  RECT r;
  GetWindowRect(dialog, &r);
  printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return 0;
}
