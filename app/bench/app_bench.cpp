// Wine benchmark of the search application, as ratios to starting a bare Win32 program in the
// same run: start-up (process start to the main window visible), a search (Enter pressed to all
// 50 rows shown) on an empty list and with 500 and 2 000 rows already listed, and Clear cache of
// 2 000 rows. The figures of the searches and the breakdown by phase come from the application's
// benchmark build (bin/phases), which marks its phases in a log on the performance counter that
// this program reads too; start-up is timed on the shipped build as well. Needs the local
// service at the build's host with the growth catalogue (make-growth-catalogue.sh).
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <map>
#include "../tests/app_session.h"

using namespace kvs_test;

namespace {

const char kTitle[] = " KorvaneVideoSearch v1.4";
const int kRows = 50;          // hits of one search
const int kGroups = 40;        // growth searches "grp01" .. "grp40", 50 distinct hits each
const int kFewGroups = 10;     // 500 rows

double now_ms() {
  static LARGE_INTEGER f = [] { LARGE_INTEGER x; QueryPerformanceFrequency(&x); return x; }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * (double)t.QuadPart / (double)f.QuadPart;
}

// Tight polling: a search takes 100-250 ms, so a coarse poll would blur it.
template <class F>
bool spin_until(F pred, DWORD timeout_ms = 60000) {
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
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int row_count(HWND list) {
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutA(list, LVM_GETITEMCOUNT, 0, 0, SMTO_NORMAL, 60000, &n)) return -1;
  return (int)n;
}

struct Mark {
  std::string name;
  double ms;
  int value;
};

std::vector<Mark> read_marks(const std::string& log) {
  std::vector<Mark> out;
  std::string text = read_file(log);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) break;
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t b = line.rfind(' '), a = b == std::string::npos ? b : line.rfind(' ', b - 1);
    if (a == std::string::npos) continue;
    out.push_back({line.substr(0, a), atof(line.c_str() + a + 1), atoi(line.c_str() + b + 1)});
  }
  return out;
}

// Milliseconds from `t0` to the first mark `name` at or after `from` (with a value of at least
// `min_value`), or -1.
double mark_after(const std::vector<Mark>& marks, const char* name, double t0, double from,
                  int min_value = -1) {
  for (const Mark& m : marks)
    if (m.ms >= from && m.name == name && m.value >= min_value) return m.ms - t0;
  return -1;
}

// Phases by name, each a list of per-round milliseconds.
struct Phases {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> ms;
  void add(const std::string& name, double v) {
    if (!ms.count(name)) order.push_back(name);
    std::vector<double>& list = ms[name];
    if (v >= 0) list.push_back(v);
  }
  void print(const char* title, double bare) const {
    printf("%s\n", title);
    for (const std::string& n : order) {
      const std::vector<double>& v = ms.at(n);
      if (v.empty())
        printf("  %-28s       -\n", n.c_str());
      else
        printf("  %-28s %7.1f ms  %5.2f\n", n.c_str(), median(v), median(v) / bare);
    }
  }
};

struct Failure {};

void fail(const char* what) {
  printf("%s (is the service running at " KVS_SERVICE_HOST " with the growth catalogue?)\n", what);
  throw Failure();
}

// One run of the benchmark build of the application with its phase log.
struct PhasedApp {
  AppSession app;
  std::string log;
  double t0 = 0;
  HWND list = 0;

  void start(Phases& startup) {
    std::string temp = fresh_dir("bench");
    log = temp + "\\phases.log";
    t0 = now_ms();
    app.start_only("phases", temp, {{"KVS_PHASE_LOG", log}});
    double created = now_ms() - t0;
    HWND w = 0;
    if (!app.proc.started ||
        !spin_until([&] { return (w = visible_window(app.proc.pi.dwProcessId, kTitle)) != 0; }))
      fail("the application's benchmark build did not show its window");
    double visible = now_ms() - t0;
    app.win = w;
    list = app.ctl(1);
    Sleep(300);  // the first paint comes after the window is visible
    std::vector<Mark> marks = read_marks(log);
    startup.add("process created", created);
    for (const char* n : {"entry", "helper files written", "libraries ready", "main window created",
                          "controls created", "shown", "start-up done", "first paint"})
      startup.add(n, mark_after(marks, n, t0, t0));
    startup.add("window seen visible", visible);
  }

  // Enter in the query field with `query` typed; milliseconds to the re-read that shows
  // `rows` rows, with the search's phases added to `phases` when given.
  double enter_search(const char* query, int rows, Phases* phases) {
    SetForegroundWindow(app.win);
    SendMessageA(app.ctl(0), WM_SETTEXT, 0, (LPARAM)"");  // a growth search leaves its words
    click(app.ctl(0));
    type_text(query);
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = VK_RETURN;
    double t = now_ms();
    SendInput(1, &in, sizeof(INPUT));
    bool ok = spin_until([&] { return row_count(list) >= rows; });
    in.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &in, sizeof(INPUT));
    if (!ok) {
      printf("search \"%s\": %d rows, %d expected\n", query, row_count(list), rows);
      fail("the search did not show its rows");
    }
    Sleep(60);  // lets the key-up reach the application before the next step
    std::vector<Mark> marks = read_marks(log);
    double last = mark_after(marks, "re-read done", t, t, rows);
    if (phases) {
      for (const char* n : {"search", "WinINet loaded", "request sent", "reply read", "reply field set", "reply field",
                            "reply file written", "writer started", "writer ended"})
        phases->add(n, mark_after(marks, n, t, t));
      double ended = mark_after(marks, "writer ended", 0, t);
      phases->add("first re-read", mark_after(marks, "re-read", t, ended));
      phases->add("folder listed and sorted", mark_after(marks, "re-read listed", t, ended, rows));
      phases->add("last row", last);
    }
    return last;
  }

  // A search through the Search button with `query` set in the field (no timing).
  void button_search(const char* query, int rows) {
    SendMessageA(app.ctl(0), WM_SETTEXT, 0, (LPARAM)query);
    PostMessageA(app.win, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), (LPARAM)app.ctl(2));
    if (!spin_until([&] { return row_count(list) >= rows; })) {
      printf("search \"%s\": %d rows, %d expected\n", query, row_count(list), rows);
      fail("a growth search did not show its rows");
    }
  }

  void add_groups(int from, int to, int rows_before) {
    for (int g = from; g <= to; ++g) {
      char q[16];
      snprintf(q, sizeof q, "grp%02d", g);
      button_search(q, rows_before + (g - from + 1) * kRows);
    }
  }

  // Clear cache as the button's click; milliseconds to the list's empty re-read, with the
  // phases added to `phases` when given.
  double clear_cache(Phases* phases = 0) {
    double t = now_ms();
    PostMessageA(app.win, WM_COMMAND, MAKEWPARAM(3, BN_CLICKED), (LPARAM)app.ctl(3));
    if (!spin_until([&] { return row_count(list) == 0; })) fail("Clear cache did not empty the list");
    Sleep(20);
    std::vector<Mark> marks = read_marks(log);
    double empty = -1;
    for (const Mark& m : marks)
      if (m.ms >= t && m.name == "re-read done" && m.value == 0) empty = m.ms - t;
    if (phases) {
      phases->add("clear cache", mark_after(marks, "clear cache", t, t));
      phases->add("files deleted", mark_after(marks, "clear cache done", t, t));
      double done = mark_after(marks, "clear cache done", 0, t);
      phases->add("first re-read", mark_after(marks, "re-read", t, done));
      phases->add("list empty", empty);
    }
    return empty;
  }
};

}  // namespace

int main() {
  int rounds = 9;
  if (const char* r = getenv("KVS_BENCH_ROUNDS")) rounds = std::max(1, atoi(r));
  bool growth = !getenv("KVS_BENCH_NO_GROWTH");  // quicker runs while working on start-up
  std::vector<double> bare, startup, search0, search500, search2000, clear2000;
  Phases startup_phases, search_phases, search2000_phases, clear_phases;
  try {
    for (int round = 0; round < rounds; ++round) {
      {
        Process p;
        double t0 = now_ms();
        start(p, "\"" + built("bench_bare.exe") + "\"");
        HWND w = 0;
        if (!p.started || !spin_until([&] { return (w = visible_window(p.pi.dwProcessId, "bare")) != 0; }))
          fail("the bare program did not show its window");
        bare.push_back(now_ms() - t0);
        PostMessageA(w, WM_CLOSE, 0, 0);
        p.wait(10000);
      }
      {
        AppSession app;
        std::string temp = fresh_dir("bench");
        double t0 = now_ms();
        app.start_only("en", temp);
        HWND w = 0;
        if (!app.proc.started ||
            !spin_until([&] { return (w = visible_window(app.proc.pi.dwProcessId, kTitle)) != 0; }))
          fail("the application did not show its window");
        startup.push_back(now_ms() - t0);
        app.win = w;
        app.close();
      }
      PhasedApp a;
      a.start(startup_phases);
      search0.push_back(a.enter_search("bench", kRows, &search_phases));
      if (!growth) {
        a.app.close();
        continue;
      }
      a.clear_cache();
      a.add_groups(1, kFewGroups, 0);
      search500.push_back(a.enter_search("bench", kFewGroups * kRows + kRows, 0));
      a.clear_cache();
      a.add_groups(1, kGroups, 0);
      search2000.push_back(a.enter_search("bench", kGroups * kRows + kRows, &search2000_phases));
      clear2000.push_back(a.clear_cache(&clear_phases));
      a.app.close();
      fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }
  } catch (Failure&) {
    return 1;
  }
  double b = median(bare), s0 = median(search0);
  printf("Wine benchmark, medians of %d rounds, as ratios to a bare Win32 program start\n", rounds);
  printf("  start-up (process start to main window visible):            %.2f\n", median(startup) / b);
  printf("  search (Enter to 50 rows shown, empty list before):         %.2f\n", s0 / b);
  printf("  search with 500 rows listed, to the search above:           %.2f\n", median(search500) / s0);
  printf("  search with 2 000 rows listed, to the search above:         %.2f\n", median(search2000) / s0);
  printf("  Clear cache with 2 050 rows, to an empty list:              %.2f\n", median(clear2000) / b);
  printf("  (bare program start: %.0f ms on this machine in this run)\n", b);
  startup_phases.print("Start-up by phase (benchmark build), from process start: ms, ratio", b);
  search_phases.print("Search by phase (benchmark build, empty list), from Enter down: ms, ratio", b);
  if (growth)
    search2000_phases.print("Search with 2 000 rows listed by phase, from Enter down: ms, ratio", b);
  if (growth) clear_phases.print("Clear cache of 2 050 rows by phase, from the click: ms, ratio", b);
  return 0;
}
