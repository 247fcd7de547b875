// The yardstick of the Wine benchmark: the least a Win32 program does to show a window.
#include <windows.h>

static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_CLOSE) PostQuitMessage(0);
  return DefWindowProcA(w, m, wp, lp);
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = "KvsBare";
  RegisterClassA(&wc);
  HWND w = CreateWindowA("KvsBare", "bare", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, 0, 0, inst, 0);
  ShowWindow(w, SW_SHOW);
  MSG m;
  while (GetMessageA(&m, 0, 0, 0) > 0) DispatchMessageA(&m);
  return 0;
}
