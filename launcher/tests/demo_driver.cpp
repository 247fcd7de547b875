// Drives the launcher's part of the demo without a display of the user's:
// `launcher_demo_driver dialog` waits for the language dialog and prints where it is on the
// screen (x y width height); `launcher_demo_driver english` (or `german`) clicks the button of
// that language, whichever language the dialog itself speaks.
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
  bool german = !strcmp(argv[1], "german");
  if (german || !strcmp(argv[1], "english")) {
    // The button labels in the English dialog, then in the German one.
    const char* labels[] = {german ? "German" : "English", german ? "Deutsch" : "Englisch"};
    for (int id : {1, 2}) {
      HWND button = GetDlgItem(dialog, id);
      std::string text = control_text(button);
      if (text != labels[0] && text != labels[1]) continue;
      // On Wine's own desktop the first click on a freshly shown dialog may go nowhere.
      for (int i = 0; i < 5; ++i) {
        click(button);
        if (wait_until([&] { return !IsWindowVisible(dialog); }, 3000)) return 0;
      }
      fprintf(stderr, "launcher_demo_driver: the dialog stays after clicking %s\n", text.c_str());
      return 1;
    }
    fprintf(stderr, "launcher_demo_driver: no button for %s\n", argv[1]);
    return 1;
  }
  if (strcmp(argv[1], "dialog")) return 2;
  Sleep(300);  // let it paint
  RECT r;
  GetWindowRect(dialog, &r);
  printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return 0;
}
