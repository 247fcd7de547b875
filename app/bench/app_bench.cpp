// Wine benchmark of the search application, as ratios to starting a bare Win32 program in the
// same run: start-up (process start to the main window visible) and a search (Enter pressed to
// all 50 rows shown). Needs the local service at the build's host with its fixture catalogue.
#include <stdio.h>
#include <algorithm>
#include "../tests/app_session.h"

using namespace kvs_test;

namespace {

const int kRounds = 7;

double now_ms() {
  static LARGE_INTEGER f = [] { LARGE_INTEGER x; QueryPerformanceFrequency(&x); return x; }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

template <class F>
bool spin_until(F pred, DWORD timeout_ms = 30000) {
  DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(1);
  }
  return true;
}

HWND visible_window(DWORD pid, const char* title) {
  FindCtx c = {pid, title, 0};
  EnumWindows(find_proc, (LPARAM)&c);
  return c.found;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> bare, startup, search;
  for (int round = 0; round < kRounds; ++round) {
    {
      Process p;
      double t0 = now_ms();
      start(p, "\"" + built("bench_bare.exe") + "\"");
      HWND w = 0;
      if (!p.started || !spin_until([&] { return (w = visible_window(p.pi.dwProcessId, "bare")) != 0; })) {
        printf("the bare program did not show its window\n");
        return 1;
      }
      bare.push_back(now_ms() - t0);
      PostMessageA(w, WM_CLOSE, 0, 0);
      p.wait(10000);
    }
    AppSession app;
    std::string temp = fresh_dir("bench");
    double t0 = now_ms();
    app.start_only("en", temp);
    HWND w = 0;
    if (!app.proc.started ||
        !spin_until([&] { return (w = visible_window(app.proc.pi.dwProcessId, " KorvaneVideoSearch v1.4")) != 0; })) {
      printf("the application did not show its window\n");
      return 1;
    }
    startup.push_back(now_ms() - t0);
    app.win = w;
    SetForegroundWindow(w);
    click(app.ctl(0));
    type_text("bench");
    HWND list = app.ctl(1);
    double t1 = 0;
    bool ok = press_until(VK_RETURN, [&] {
      if (!t1) t1 = now_ms();
      return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) >= 50;
    }, 30000);
    double t2 = now_ms();
    if (!ok) {
      printf("the search did not show 50 rows (is the service running at " KVS_SERVICE_HOST "?)\n");
      return 1;
    }
    search.push_back(t2 - t1);
    app.close();
  }
  double b = median(bare);
  printf("Wine benchmark, medians of %d rounds, as ratios to a bare Win32 program start\n", kRounds);
  printf("  start-up (process start to main window visible): %.2f\n", median(startup) / b);
  printf("  search (Enter to 50 rows shown, 50-hit reply):    %.2f\n", median(search) / b);
  printf("  (bare program start: %.0f ms on this machine in this run)\n", b);
  return 0;
}
