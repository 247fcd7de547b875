// A small stand-in for the search application, carried by the launcher until the real builds
// exist: it makes its work folder the way the application does, shows a window whose texts
// tell the build's language, and on close leaves one file in the work folder for the
// launcher's clean-up to find.
#include <windows.h>

#include "winutil.h"

namespace {

#ifdef KVS_GERMAN
const char kSearch[] = "Suchen";
#else
const char kSearch[] = "Search";
#endif
const char kCaption[] = " KorvaneVideoSearch v1.4";
const unsigned kProbeLimit = 10000;

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(w, msg, wp, lp);
}

void append(char* out, const char* s) {
  while (*out) ++out;
  while ((*out++ = *s++)) {
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  char work[MAX_PATH * 2] = "";
  kvs_temp_dir(work);
  append(work, "QTX");
  size_t base = lstrlenA(work);
  for (unsigned n = 1; !CreateDirectoryA(work, 0) && n <= kProbeLimit; ++n)
    wsprintfA(work + base, "%u", n);
  char sub[MAX_PATH * 2], left[MAX_PATH * 2];
  lstrcpyA(sub, work);
  append(sub, "\\files");
  CreateDirectoryA(sub, 0);
  lstrcpyA(left, work);
  append(left, "\\searchresults.xml");
  HANDLE f = CreateFileA(left, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = "KorvaneStandIn";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, wc.lpszClassName, kCaption, WS_OVERLAPPEDWINDOW, 100, 100, 300, 120,
                           0, 0, inst, 0);
  CreateWindowExA(0, "BUTTON", kSearch, WS_CHILD | WS_VISIBLE, 10, 10, 120, 20, w, (HMENU)2, inst, 0);
  ShowWindow(w, SW_SHOWNORMAL);
  MSG m;
  while (GetMessageA(&m, 0, 0, 0) > 0) DispatchMessageA(&m);
  // Like the application, whose tree delete can leave files behind: the subfolder goes, one
  // file stays directly in the work folder.
  RemoveDirectoryA(sub);
  return 0;
}
