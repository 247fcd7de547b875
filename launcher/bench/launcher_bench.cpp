// Wine benchmark of the shipped launcher with a remembered language: process start to the
// application's main window visible, as a ratio to a bare Win32 program start in the same run.
// The application started directly is measured beside it, so the launcher's own share shows,
// and so is the restoring of the German build from the English one and its patch.
// Arguments: the launcher, the English build, the bare program, the German build and the
// German build's patch (Unix or Windows paths).
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "build_patch.h"
#include "wintest.h"

using namespace kvs_test;

namespace {

const int kRounds = 9;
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
  if (argc < 6) {
    printf("usage: launcher_bench LAUNCHER ENGLISH_BUILD BARE_PROGRAM GERMAN_BUILD GERMAN_PATCH\n");
    return 2;
  }
  // Copies of the launcher that remember English and German: its file plus the marker byte.
  std::string dir = fresh_dir("bench_launcher_copy");
  std::string launcher = dir + "\\KorvaneVideoSearch.exe", launcher_de = dir + "\\de.exe";
  bool ok = false;
  std::string bytes = read_file(win_path(argv[1]), &ok);
  if (!ok || !write_file(launcher, bytes + '\3') || !write_file(launcher_de, bytes + '\2')) {
    printf("cannot copy the launcher\n");
    return 1;
  }
  std::string app = win_path(argv[2]), bare = win_path(argv[3]), app_de = win_path(argv[4]);
  std::string en = read_file(app), de = read_file(app_de), patch = read_file(win_path(argv[5]));

  std::vector<double> bare_ms, launcher_ms, app_ms, launcher_de_ms, app_de_ms, restore_ms;
  for (int round = 0; round < kRounds; ++round) {
    double b = time_start("\"" + bare + "\"", "bare");
    double l = time_start("\"" + launcher + "\"", kAppTitle);
    double a = time_start("\"" + app + "\"", kAppTitle);
    double ld = time_start("\"" + launcher_de + "\"", kAppTitle);
    double ad = time_start("\"" + app_de + "\"", kAppTitle);
    if (b < 0 || l < 0 || a < 0 || ld < 0 || ad < 0) {
      printf("a program did not show its window (bare %.0f, launcher %.0f, application %.0f, "
             "German %.0f, %.0f)\n", b, l, a, ld, ad);
      return 1;
    }
    fprintf(stderr, "round %d: bare %.0f, launcher %.0f, application %.0f, German %.0f, %.0f ms\n",
            round + 1, b, l, a, ld, ad);
    bare_ms.push_back(b);
    launcher_ms.push_back(l);
    app_ms.push_back(a);
    launcher_de_ms.push_back(ld);
    app_de_ms.push_back(ad);
    // What the launcher does before it writes the German build out.
    const unsigned char* p = (const unsigned char*)patch.data();
    double t = now_ms();
    std::vector<unsigned char> out(kvs_build_patch_size(p, patch.size()));
    bool restored = kvs_apply_build_patch((const unsigned char*)en.data(), en.size(), p,
                                          patch.size(), out.data());
    restore_ms.push_back(now_ms() - t);
    if (!restored || std::string(out.begin(), out.end()) != de) {
      printf("the patch does not restore the German build\n");
      return 1;
    }
  }
  double b = median(bare_ms);
  printf("Launcher benchmark, medians of %d rounds, as ratios to a bare Win32 program start\n",
         kRounds);
  printf("  launcher, language remembered (start to main window visible): %.2f\n",
         median(launcher_ms) / b);
  printf("  application started directly (the same window):              %.2f\n",
         median(app_ms) / b);
  printf("  launcher, German remembered (its build restored from a patch): %.2f\n",
         median(launcher_de_ms) / b);
  printf("  German application started directly:                         %.2f\n",
         median(app_de_ms) / b);
  printf("  restoring the German build in memory:                         %.3f (%.1f ms)\n",
         median(restore_ms) / b, median(restore_ms));
  printf("  (bare program start: %.0f ms on this machine in this run)\n", b);
  DeleteFileA(launcher.c_str());
  DeleteFileA(launcher_de.c_str());
  RemoveDirectoryA(dir.c_str());
  return 0;
}
