// Wine benchmark of the shipped launcher with a remembered language: process start to the
// application's main window visible, as a ratio to a bare Win32 program start in the same run.
// The application started directly is measured beside it, so the launcher's own share shows.
// Arguments: the launcher, the English build, the bare program (Unix or Windows paths).
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "wintest.h"

using namespace kvs_test;

namespace {

const int kRounds = 7;
const char kAppTitle[] = " KorvaneVideoSearch v1.4";

double now_ms() {
  static LARGE_INTEGER f = [] {
    LARGE_INTEGER x;
    QueryPerformanceFrequency(&x);
    return x;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

std::string win_path(const char* p) {
  return p[0] == '/' ? host_path(p) : std::string(p);
}

HWND visible_window(const char* title) {
  FindCtx c = {0, title, 0};
  EnumWindows(find_proc, (LPARAM)&c);
  return c.found;
}

// Starts `cmd` with TEMP and TMP on a fresh folder; milliseconds until a window titled `title`
// is visible, then closes that window and waits for `cmd` to end. Negative on failure.
double time_start(const std::string& cmd, const char* title) {
  std::string temp = fresh_dir("bench_launcher");
  std::vector<char> env = env_with({{"TEMP", temp}, {"TMP", temp}});
  Process p;
  double t0 = now_ms();
  start(p, cmd, 0, env.data());
  HWND w = 0;
  DWORD begin = GetTickCount();
  while (p.started && !(w = visible_window(title)) && GetTickCount() - begin < 30000) Sleep(1);
  double ms = now_ms() - t0;
  if (!w) {
    p.kill();
    return -1;
  }
  PostMessageA(w, WM_CLOSE, 0, 0);
  if (p.wait(20000) == STILL_ACTIVE) p.kill();
  RemoveDirectoryA(temp.c_str());
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    printf("usage: launcher_bench LAUNCHER ENGLISH_BUILD BARE_PROGRAM\n");
    return 2;
  }
  // A copy of the launcher that remembers English: its file plus the marker byte.
  std::string dir = fresh_dir("bench_launcher_copy");
  std::string launcher = dir + "\\KorvaneVideoSearch.exe";
  bool ok = false;
  std::string bytes = read_file(win_path(argv[1]), &ok);
  if (!ok || !write_file(launcher, bytes + '\3')) {
    printf("cannot copy the launcher\n");
    return 1;
  }
  std::string app = win_path(argv[2]), bare = win_path(argv[3]);

  std::vector<double> bare_ms, launcher_ms, app_ms;
  for (int round = 0; round < kRounds; ++round) {
    double b = time_start("\"" + bare + "\"", "bare");
    double l = time_start("\"" + launcher + "\"", kAppTitle);
    double a = time_start("\"" + app + "\"", kAppTitle);
    if (b < 0 || l < 0 || a < 0) {
      printf("a program did not show its window (bare %.0f, launcher %.0f, application %.0f)\n", b,
             l, a);
      return 1;
    }
    bare_ms.push_back(b);
    launcher_ms.push_back(l);
    app_ms.push_back(a);
  }
  double b = median(bare_ms);
  printf("Launcher benchmark, medians of %d rounds, as ratios to a bare Win32 program start\n",
         kRounds);
  printf("  launcher, language remembered (start to main window visible): %.2f\n",
         median(launcher_ms) / b);
  printf("  application started directly (the same window):              %.2f\n",
         median(app_ms) / b);
  printf("  (bare program start: %.0f ms on this machine in this run)\n", b);
  DeleteFileA(launcher.c_str());
  RemoveDirectoryA(dir.c_str());
  return 0;
}
