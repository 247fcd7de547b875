// An afternoon of use in minutes: one session of the shipped program driven with real keys and
// clicks for hundreds of searches while the local service misbehaves, with the application's
// resources sampled as it goes.
//   soak_driver LAUNCHER CATALOGUE RECORDER WORDS CONTROL_DIR SAMPLES_CSV SEARCHES MINUTES
// LAUNCHER is copied and started (English chosen in its dialog). CATALOGUE is the served folder
// (a downloaded clip must equal its file there). RECORDER stands in as the web browser. WORDS
// holds search words, one a line, the first finding many hits. CONTROL_DIR is where the run asks
// the script to stop or start the service: it writes "request" and waits for the same text in
// "done". The samples go to SAMPLES_CSV and as a table to standard output. MINUTES bounds the
// run. Exit code: the number of faults (100 when the session could not start).
#include <windows.h>
#include <psapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <tlhelp32.h>
#include <winternl.h>

#include "shipped_session.h"
#include "wintest_http.h"

using namespace kvs_test;

namespace {

const int kQuery = 0, kList = 1, kClearCache = 3, kFirstBox = 7, kBoxes = 6;
const char* const kFormats[kBoxes] = {"avi", "flash", "mpeg", "msmedia", "quicktime", "realmedia"};
// Search fault modes in turn; "restart" stops the service for the search and starts it again.
// The samples (every 10th search) follow the odd entries. A 5 MB reply stays in the hidden reply
// field until the next search, so no sample follows it directly: its figure is kept apart.
const char* const kModes[] = {"none", "http500", "large", "slow", "cut", "restart", "zero", "notxml"};
const int kModeCount = sizeof kModes / sizeof kModes[0];
const DWORD kAnswerMs = 5000;         // a window must answer a message within this
const DWORD kSearchBudgetMs = 120000;  // the longest a search may take before it counts as hung
const char* const kHelpers[] = {"download.exe", "qtxp.exe", "browser.exe"};

int g_faults;
DWORD g_max_answer_ms;
int g_previews, g_unreached;  // second previews, and those whose request never reached the service

void fault(const std::string& what) {
  printf("FAULT %s\n", what.c_str());
  fflush(stdout);
  ++g_faults;
}

unsigned g_seed = 16;
unsigned rnd(unsigned n) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 8) % n;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') out.push_back(line), line.clear();
    else if (c != '\r') line += c;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The file of that name anywhere below `dir` ("" when there is none).
std::string find_below(const std::string& dir, const std::string& name) {
  if (exists(dir + "\\" + name)) return dir + "\\" + name;
  for (const std::string& e : folder_entries(dir)) {
    std::string sub = dir + "\\" + e;
    if (GetFileAttributesA(sub.c_str()) & FILE_ATTRIBUTE_DIRECTORY) {
      std::string f = find_below(sub, name);
      if (!f.empty()) return f;
    }
  }
  return "";
}

// Files in a tree; `skip` is a folder whose plain files are not counted.
int count_files(const std::string& dir, const std::string& skip = "") {
  int n = 0;
  for (const std::string& e : folder_entries(dir)) {
    std::string p = dir + "\\" + e;
    if (GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY) n += count_files(p, skip);
    else if (_stricmp(dir.c_str(), skip.c_str()) != 0) ++n;
  }
  return n;
}

// Every file and folder in a tree, as paths below it.
void tree(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  for (const std::string& e : folder_entries(dir)) {
    out.push_back(rel + e);
    std::string p = dir + "\\" + e;
    if (GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY) tree(p, rel + e + "\\", out);
  }
}

void remove_tree(const std::string& dir) {
  for (const std::string& e : folder_entries(dir)) {
    std::string p = dir + "\\" + e;
    if (GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY) remove_tree(p);
    else DeleteFileA(p.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

// Processes of the system by executable name (all of them for "").
std::vector<DWORD> processes(const char* exe = "") {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 pe = {sizeof pe};
  for (BOOL ok = Process32First(snap, &pe); ok; ok = Process32Next(snap, &pe))
    if (!*exe || _stricmp(pe.szExeFile, exe) == 0) out.push_back(pe.th32ProcessID);
  CloseHandle(snap);
  return out;
}

int threads_of(DWORD pid) {
  int n = 0;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te = {sizeof te};
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == pid) ++n;
  CloseHandle(snap);
  return n;
}

// Resource counts of another process. Where the system's own counters answer 0 (Wine has no
// handle count and no GUI resource count), the handles are counted in the system's handle
// table, the GDI objects in the process's GDI handle table, and the USER objects as its windows.
typedef LONG(WINAPI* QuerySystemFn)(ULONG, PVOID, ULONG, PULONG);
typedef LONG(WINAPI* QueryProcessFn)(HANDLE, ULONG, PVOID, ULONG, PULONG);
struct SystemHandle { ULONG pid; BYTE type, flags; USHORT value; PVOID object; ULONG access; };
struct GdiEntry { unsigned long long object; ULONG owner, type; };
const ULONG kSystemHandleInformation = 16, kGdiHandles = 0x10000;
const DWORD kPebGdiTable = 0x94;  // GdiSharedHandleTable in a 32-bit process's PEB

DWORD handle_count(HANDLE p, DWORD pid) {
  DWORD n = 0;
  if (GetProcessHandleCount(p, &n) && n) return n;
  QuerySystemFn query = (QuerySystemFn)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
  std::vector<char> buf(1 << 20);
  LONG st;
  while ((st = query(kSystemHandleInformation, buf.data(), (ULONG)buf.size(), 0)) == (LONG)0xC0000004)
    buf.resize(buf.size() * 2);
  if (st) return 0;
  ULONG count = *(ULONG*)buf.data();
  const SystemHandle* h = (const SystemHandle*)(buf.data() + sizeof(ULONG_PTR));
  for (ULONG i = 0; i < count; ++i) n += h[i].pid == pid;
  return n;
}

DWORD gdi_count(HANDLE p) {
  DWORD n = GetGuiResources(p, GR_GDIOBJECTS);
  if (n) return n;
  QueryProcessFn query = (QueryProcessFn)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
  PROCESS_BASIC_INFORMATION pbi = {};
  DWORD table = 0;
  if (query(p, 0, &pbi, sizeof pbi, 0) ||
      !ReadProcessMemory(p, (char*)pbi.PebBaseAddress + kPebGdiTable, &table, sizeof table, 0) || !table)
    return 0;
  std::vector<GdiEntry> t(kGdiHandles);
  if (!ReadProcessMemory(p, (void*)(ULONG_PTR)table, t.data(), t.size() * sizeof(GdiEntry), 0)) return 0;
  for (const GdiEntry& e : t) n += e.type != 0;
  return n;
}

// The committed private memory of another process by allocation (base address, bytes), for
// telling which allocation a rise in private bytes is.
std::vector<std::pair<char*, SIZE_T>> private_map(HANDLE p) {
  std::vector<std::pair<char*, SIZE_T>> out;
  MEMORY_BASIC_INFORMATION m;
  for (char* at = 0; VirtualQueryEx(p, at, &m, sizeof m) == sizeof m; at = (char*)m.BaseAddress + m.RegionSize) {
    if (m.State == MEM_COMMIT && m.Type == MEM_PRIVATE) {
      if (out.empty() || out.back().first != (char*)m.AllocationBase) out.push_back({(char*)m.AllocationBase, 0});
      out.back().second += m.RegionSize;
    }
    if ((char*)m.BaseAddress + m.RegionSize <= at) break;
  }
  return out;
}

// Private bytes: the system's figure, or where it answers 0 (Wine) the committed private
// regions of the process added up, which is what that figure counts.
SIZE_T private_bytes(HANDLE p) {
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(p, (PROCESS_MEMORY_COUNTERS*)&pmc, sizeof pmc) && pmc.PrivateUsage)
    return pmc.PrivateUsage;
  SIZE_T sum = 0;
  for (auto& e : private_map(p)) sum += e.second;
  return sum;
}

struct WindowCount { DWORD pid, n; };
BOOL CALLBACK count_child(HWND, LPARAM lp) { return ++((WindowCount*)lp)->n, TRUE; }
BOOL CALLBACK count_top(HWND w, LPARAM lp) {
  WindowCount* c = (WindowCount*)lp;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == c->pid) ++c->n, EnumChildWindows(w, count_child, lp);
  return TRUE;
}
DWORD user_count(HANDLE p, DWORD pid) {
  DWORD n = GetGuiResources(p, GR_USEROBJECTS);
  if (n) return n;
  WindowCount c = {pid, 0};
  EnumWindows(count_top, (LPARAM)&c);
  return c.n;
}

struct Sample {
  int search;
  DWORD handles, gdi, user, threads, processes;
  SIZE_T private_kb;
  int temp_files, result_files;
};

// What a drift check compares, with the slack allowed above the reference sample besides 10 %.
// Threads get one: Wine's WinINet keeps a connection collector thread while pooled connections
// wait to be closed, so it comes and goes between samples.
struct Measure {
  const char* name;
  double (*get)(const Sample&);
  double slack;
};
const Measure kMeasures[] = {
    {"handles", [](const Sample& s) { return (double)s.handles; }, 64},
    {"GDI objects", [](const Sample& s) { return (double)s.gdi; }, 64},
    {"USER objects", [](const Sample& s) { return (double)s.user; }, 0},
    {"private KiB", [](const Sample& s) { return (double)s.private_kb; }, 0},
    {"threads", [](const Sample& s) { return (double)s.threads; }, 1},
    {"processes", [](const Sample& s) { return (double)s.processes; }, 0},
    {"TEMP files", [](const Sample& s) { return (double)(s.temp_files - s.result_files); }, 0},
};

struct Soak : ShippedSession {
  std::string catalogue, control, videos;
  DWORD app_pid = 0;
  bool box_on[kBoxes] = {true, true, true, true, true, true};
  int control_seq = 0;

  HWND ctl(int id) const { return GetDlgItem(app, id); }
  std::string work() const { return temp + "\\QTX"; }
  std::string files() const { return work() + "\\files"; }
  int rows() const { return (int)SendMessageA(ctl(kList), LVM_GETITEMCOUNT, 0, 0); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& r : list_rows(ctl(kList), 1)) out.push_back(r[0]);
    return out;
  }
  std::string line_of(const std::string& name, int n) const {
    auto l = lines_of(read_file(files() + "\\" + name));
    return (int)l.size() > n ? l[n] : "";
  }

  // The service's request log, line by line (KVS_SERVICE_LOG, a host path).
  std::vector<std::string> requests() const { return lines_of(read_file(host_path(env("KVS_SERVICE_LOG")))); }

  // The window answers a message within 5 s; the time it took is kept.
  bool answers(const std::string& step) {
    DWORD_PTR r;
    DWORD t0 = GetTickCount();
    bool ok = IsWindow(app) && SendMessageTimeoutA(app, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerMs, &r);
    DWORD took = GetTickCount() - t0;
    if (took > g_max_answer_ms) g_max_answer_ms = took;
    if (!ok) fault("the window did not answer within 5 s after " + step);
    return ok;
  }
  // The query field's text, or false while the window is busy.
  bool query_text(std::string* out) const {
    char buf[4096];
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutA(ctl(kQuery), WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_NORMAL, 250, &n))
      return false;
    out->assign(buf, n);
    return true;
  }

  void set_faults(const char* search, const char* media) {
    std::string want = std::string("search=") + search + " media=" + media;
    std::string got = http_get("http://" KVS_SERVICE_HOST "/control/fault?search=" +
                               std::string(search) + "&media=" + media);
    if (got.substr(0, want.size()) != want) fault("the service did not take the faults " + want);
  }
  void set_media(const char* media) {
    std::string got = http_get("http://" KVS_SERVICE_HOST "/control/fault?media=" + std::string(media));
    if (got.find(std::string("media=") + media) == std::string::npos)
      fault(std::string("the service did not take the media fault ") + media);
  }
  // Asks the script to stop or start the service and waits until it has.
  bool service(const char* what) {
    std::string req = std::string(what) + " " + std::to_string(++control_seq);
    write_file(control + "\\request.tmp", req);
    MoveFileExA((control + "\\request.tmp").c_str(), (control + "\\request").c_str(), MOVEFILE_REPLACE_EXISTING);
    bool ok = wait_until([&] { return read_file(control + "\\done") == req; }, 150000);
    if (!ok) fault(std::string("the service did not ") + what);
    return ok;
  }

  void release_modifiers() {
    for (WORD vk : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_RETURN}) key_up(vk);
  }
  POINT row_point(int row) const {
    RECT r = list_row_rect(ctl(kList), row);
    return {r.left + 40, (r.top + r.bottom) / 2};
  }
  void click_row(int row, bool twice = false) {
    SetForegroundWindow(app);
    SendMessageA(ctl(kList), LVM_ENSUREVISIBLE, row, FALSE);  // scrolled to, as a user would
    POINT p = row_point(row);
    click_at(p.x, p.y, false, twice);
  }
  // Selects rows `row` and `row + 1`: a click, then Shift+Down (under Wine the list takes no
  // modifier held with a synthesized click).
  bool select_two(int row) {
    click_row(row);
    key(VK_SHIFT, true);
    key(VK_DOWN);
    key_up(VK_SHIFT);
    return wait_until([&] { return SendMessageA(ctl(kList), LVM_GETSELECTEDCOUNT, 0, 0) == 2; }, 3000);
  }
  // Right-clicks a row and picks item 1 (Open), 2 (Download) or 3 (Preview) of the result menu.
  bool menu(int row, int item) {
    SetForegroundWindow(app);
    SendMessageA(ctl(kList), LVM_ENSUREVISIBLE, row, FALSE);
    POINT p = row_point(row);
    click_at(p.x, p.y, true);
    HWND m = wait_popup_menu();
    if (!m) return false;
    RECT r;
    GetWindowRect(m, &r);
    int h = r.bottom - r.top - 6;
    click_at(r.left + 20, r.top + 3 + h * (2 * item - 1) / 6);
    return wait_until([] { return !wait_popup_menu(0); }, 3000);
  }
  // Closes a window with Alt+F4, as a user does; the close box's command if the keys missed.
  bool close_window(HWND w) {
    SetForegroundWindow(w);
    key(VK_MENU, true);
    key(VK_F4);
    key_up(VK_MENU);
    if (wait_until([&] { return !IsWindow(w); }, 3000)) return true;
    PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    return wait_until([&] { return !IsWindow(w); }, 5000);
  }

  // Ticks or unticks a format box with a click.
  void toggle_box(int i) {
    click(ctl(kFirstBox + i));
    box_on[i] = !box_on[i];
    if (!wait_until([&] {
          return (SendMessageA(ctl(kFirstBox + i), BM_GETCHECK, 0, 0) == BST_CHECKED) == box_on[i];
        }, 3000))
      fault("format box " + std::to_string(kFirstBox + i) + " did not change"), box_on[i] = !box_on[i];
  }

  // Types `words`, presses Enter and waits until the search has ended (the application empties
  // the query field after it). Returns the seconds it took, or -1.
  double search(const std::string& words) {
    release_modifiers();
    SetForegroundWindow(app);
    click(ctl(kQuery));
    type_text(words);
    std::string t;
    if (!wait_until([&] { return query_text(&t) && t == words; }, 5000)) {
      fault("the query field shows \"" + t + "\" after typing \"" + words + "\"");
      SendMessageA(ctl(kQuery), WM_SETTEXT, 0, (LPARAM)"");
      return -1;
    }
    DWORD t0 = GetTickCount();
    bool done = press_until(VK_RETURN, [&] { return query_text(&t) && t.empty(); }, kSearchBudgetMs);
    double secs = (GetTickCount() - t0) / 1000.0;
    if (!done) fault("the search for \"" + words + "\" did not end within 120 s");
    return done ? secs : -1;
  }

  // The names the service gives for `words` with the ticked boxes (asked without faults).
  std::vector<std::string> hits(const std::string& words) const {
    std::string q = words;
    for (size_t at; (at = q.find(' ')) != std::string::npos;) q.replace(at, 1, "%20");
    std::string url = "http://" KVS_SERVICE_HOST "/VideoSearchService/V1/videoSearch?appid=" KVS_APPID
                      "&query=" + q + "&results=50";
    for (int i = 0; i < kBoxes; ++i)
      if (box_on[i]) url += std::string("&format=") + kFormats[i];
    std::string body = http_get(url);
    std::vector<std::string> out;
    for (size_t at = 0; (at = body.find("<ClickUrl>", at)) != std::string::npos;) {
      at += 10;
      std::string u = body.substr(at, body.find("</ClickUrl>", at) - at);
      out.push_back(u.substr(u.find_last_of('/') + 1));
    }
    return out;
  }

  // The helper programs still alive after `ms` (they are ended so the run can go on).
  void helpers_end(const std::string& after, DWORD ms = 20000) {
    auto alive = [] {
      int n = 0;
      for (const char* h : kHelpers) n += (int)processes(h).size();
      return n;
    };
    if (wait_until([&] { return alive() == 0; }, ms)) return;
    for (const char* h : kHelpers)
      for (DWORD pid : processes(h)) {
        fault(std::string(h) + " still runs " + std::to_string(ms / 1000) + " s after " + after);
        HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
        if (p) TerminateProcess(p, 1), WaitForSingleObject(p, 5000), CloseHandle(p);
      }
  }

  // The least of five readings half a second apart: a leak stays, a thread or a buffer the
  // platform holds for a moment does not.
  Sample sample(int search) {
    Sample least = reading(search);
    for (int k = 0; k < 4; ++k) {
      Sleep(500);
      Sample r = reading(search);
      least.handles = std::min(least.handles, r.handles);
      least.gdi = std::min(least.gdi, r.gdi);
      least.user = std::min(least.user, r.user);
      least.threads = std::min(least.threads, r.threads);
      least.processes = std::min(least.processes, r.processes);
      least.private_kb = std::min(least.private_kb, r.private_kb);
    }
    if (!env("KVS_SOAK_MAP").empty()) print_map_change();
    return least;
  }

  // KVS_SOAK_MAP=1: at each sample, the allocations of 256 KiB or more that came, went or
  // changed by that much since the last sample.
  std::vector<std::pair<char*, SIZE_T>> last_map;
  void print_map_change() {
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, app_pid);
    if (!p) return;
    std::vector<std::pair<char*, SIZE_T>> now = private_map(p);
    CloseHandle(p);
    const SIZE_T kShown = 256 * 1024;
    auto size_in = [](const std::vector<std::pair<char*, SIZE_T>>& map, char* base) {
      for (auto& e : map)
        if (e.first == base) return e.second;
      return (SIZE_T)0;
    };
    for (auto& e : now) {
      SIZE_T was = size_in(last_map, e.first);
      if (e.second >= was + kShown || was >= e.second + kShown)
        printf("map %p %lu KiB (was %lu KiB)\n", (void*)e.first, (unsigned long)(e.second / 1024), (unsigned long)(was / 1024));
    }
    for (auto& e : last_map)
      if (e.second >= kShown && !size_in(now, e.first))
        printf("map %p gone (was %lu KiB)\n", (void*)e.first, (unsigned long)(e.second / 1024));
    last_map = now;
  }
  Sample reading(int search) {
    Sample s = {search};
    HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, app_pid);
    if (p) {
      s.handles = handle_count(p, app_pid);
      s.gdi = gdi_count(p);
      s.user = user_count(p, app_pid);
      s.private_kb = private_bytes(p) / 1024;
      CloseHandle(p);
    }
    s.threads = threads_of(app_pid);
    s.processes = (DWORD)processes().size();
    s.temp_files = count_files(temp);
    s.result_files = s.temp_files - count_files(temp, files());
    return s;
  }

  // Preview of two rows; the first row's thumbnail is served cut or as garbage.
  void preview(int round, int row) {
    const char* bad = round % 2 ? "cut" : "notxml";
    std::string second = names()[row + 1], url = line_of(second, 1);
    std::string thumb_name = url.substr(url.find_last_of('/') + 1);
    std::string thumb = read_file(find_below(catalogue, thumb_name));
    if (!select_two(row)) return fault("round " + std::to_string(round) + ": two rows not selected for Preview");
    set_media(bad);
    if (!menu(row, 3)) return fault("no result menu for Preview");
    HWND first = wait_top(0, "Preview", 30000);
    if (!first) return fault(std::string("no preview window for a thumbnail served ") + bad);
    if (IsWindowEnabled(app)) fault("the main window takes input during a preview");
    set_media("none");
    size_t before = requests().size();
    if (!close_window(first)) return fault("the first preview window did not close");
    HWND next = 0;
    wait_until([&] {
      next = wait_top(0, "Preview", 0);
      return next && next != first;
    }, 30000);
    if (!next) return fault("no second preview window");
    // A picture the service served whole must be shown whole. Under Wine the platform's URL
    // download now and then sends nothing and waits; the preview then comes after the popup's
    // time limit with the earlier picture, and that is counted apart.
    ++g_previews;
    auto asked = [&] {
      auto r = requests();
      for (size_t k = before; k < r.size(); ++k)
        if (r[k].find("GET /thumbs/" + thumb_name + " ") == 0) return true;
      return false;
    };
    if (!asked()) {
      ++g_unreached;
      printf("note: the picture of %s was never asked of the service (the preview came after the time limit)\n",
             second.c_str());
    } else if (thumb.empty() || !wait_until([&] { return read_file(work() + "\\thumbnail.jpg") == thumb; }, 10000)) {
      fault("the preview of " + second + " did not fetch its thumbnail whole");
    }
    if (!close_window(next)) return fault("the second preview window did not close");
    if (!wait_until([&] { return IsWindowEnabled(app) != FALSE; }, 5000)) fault("the main window stays disabled after Preview");
    answers("Preview");
  }

  // Download of two rows through the save dialog into the user's folder; in every third round
  // the second clip is served cut (the helper must still end).
  void download(int round, int row) {
    std::vector<std::string> n = names();
    std::string pick[2] = {n[row], n[row + 1]};
    if (!select_two(row)) return fault("round " + std::to_string(round) + ": two rows not selected for Download");
    if (!menu(row, 2)) return fault("no result menu for Download");
    answers("Download");
    HWND last = 0;
    DWORD helper_pid = 0;
    for (int j = 0; j < 2; ++j) {
      bool whole = !(round % 3 == 0 && j == 1);
      HWND save = 0;
      wait_until([&] {
        save = wait_top("#32770", "Save as", 0);
        return save && save != last;
      }, 30000);
      if (!save || save == last) return fault("no save dialog for " + pick[j]);
      last = save;
      GetWindowThreadProcessId(save, &helper_pid);
      if (!whole) set_media("cut");
      std::string ext = pick[j].substr(pick[j].rfind('.'));
      std::string typed = videos + "\\r" + std::to_string(round) + "-" + std::to_string(j + 1);
      std::string target = typed + ext, clip = read_file(find_below(catalogue, pick[j]));
      answer_save_dialog(save, typed);
      if (whole) {
        if (clip.empty() || !wait_until([&] { return read_file(target) == clip; }, 30000))
          fault("the download of " + pick[j] + " does not equal the served clip (" +
                std::to_string(read_file(target).size()) + " of " + std::to_string(clip.size()) + " bytes)");
      } else {
        wait_until([&] { return !IsWindow(save); }, 10000);
      }
    }
    HANDLE helper = OpenProcess(SYNCHRONIZE, FALSE, helper_pid);
    if (helper) {
      if (WaitForSingleObject(helper, 30000) != WAIT_OBJECT_0) fault("the download helper still runs after its downloads");
      CloseHandle(helper);
    }
    set_media("none");
    answers("the downloads");
    for (const std::string& f : folder_entries(videos)) DeleteFileA((videos + "\\" + f).c_str());
  }

  // Open (the helper in open mode) and a double-click: each hands the row's address to the
  // browser.
  void open_rows(int row_open, int row_double) {
    std::vector<std::string> n = names();
    size_t seen = browsed().size();
    click_row(row_open);
    if (!menu(row_open, 1)) return fault("no result menu for Open");
    std::string want = line_of(n[row_open], 0);
    if (!wait_until([&] { return browsed().size() > seen; }, 20000) || browsed().back() != want)
      fault("Open of " + n[row_open] + " did not hand " + want + " to the browser");
    answers("Open");
    seen = browsed().size();
    click_row(row_double);
    click_row(row_double, true);
    want = line_of(n[row_double], 0);
    if (!wait_until([&] { return browsed().size() > seen; }, 20000) || browsed().back() != want)
      fault("a double-click on " + n[row_double] + " did not hand " + want + " to the browser");
    answers("the double-click");
  }

  void clear_cache() {
    click(ctl(kClearCache));
    if (!wait_until([&] { return rows() == 0; }, 10000)) fault("Clear cache left " + std::to_string(rows()) + " rows");
    if (folder_entries(files()) != std::vector<std::string>{"download"}) fault("Clear cache left files in the files folder");
    answers("Clear cache");
  }
};

void print_row(const Sample& s) {
  printf("%6d %8lu %6lu %6lu %10lu %8lu %10lu %6d %8d\n", s.search, s.handles, s.gdi, s.user,
         (unsigned long)s.private_kb, s.threads, s.processes, s.temp_files - s.result_files, s.result_files);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    fprintf(stderr, "usage: soak_driver LAUNCHER CATALOGUE RECORDER WORDS CONTROL_DIR SAMPLES_CSV SEARCHES MINUTES\n");
    return 100;
  }
  Soak s;
  s.catalogue = host_path(argv[2]);
  s.control = host_path(argv[5]);
  int searches = atoi(argv[7]);
  DWORD deadline = GetTickCount() + (DWORD)atoi(argv[8]) * 60000;
  std::vector<std::string> words = lines_of(read_file(host_path(argv[4])));
  if (words.size() < 2 || searches < 1) {
    fprintf(stderr, "soak_driver: no words or no searches\n");
    return 100;
  }
  char videos[MAX_PATH];
  if (SHGetFolderPathA(0, CSIDL_MYVIDEO | CSIDL_FLAG_CREATE, 0, 0, videos) != S_OK) {
    fprintf(stderr, "soak_driver: the user has no Videos folder\n");
    return 100;
  }
  s.videos = std::string(videos) + "\\kvs-soak";
  CreateDirectoryA(s.videos.c_str(), 0);
  std::string trouble = s.start("soak", argv[1], argv[3]);
  s.launcher.kill_at_end = true;
  if (!trouble.empty()) {
    fprintf(stderr, "soak_driver: %s\n", trouble.c_str());
    return 100;
  }
  GetWindowThreadProcessId(s.app, &s.app_pid);
  s.set_faults("none", "none");

  std::vector<Sample> samples = {s.sample(0)};
  double slowest = 0;
  SIZE_T large_peak_kb = 0;
  int done = 0;
  for (int i = 1; i <= searches && IsWindow(s.app); ++i) {
    if (GetTickCount() > deadline) {
      fault("the run took longer than " + std::string(argv[8]) + " minutes; stopped at search " + std::to_string(i));
      break;
    }
    const char* mode = kModes[(i - 1) % kModeCount];
    bool restart = strcmp(mode, "restart") == 0;
    // Varied words: one, two, or one that finds nothing; now and then a format box changes.
    std::string w = words[1 + rnd((unsigned)words.size() - 1)];
    unsigned kind = rnd(10);
    if (kind < 3) w += " " + words[rnd((unsigned)words.size())];
    else if (kind == 3) w += "x";
    if (rnd(3) == 0) s.toggle_box((int)rnd(kBoxes));
    if (restart) s.service("stop");
    else s.set_faults(mode, "none");
    double secs = s.search(w);
    if (secs > slowest) slowest = secs;
    s.answers("search " + std::to_string(i));
    if (restart) s.service("start"), s.set_faults("none", "none");
    int missing = 0;
    if (strcmp(mode, "none") == 0 && secs >= 0) {
      std::vector<std::string> want = s.hits(w);
      wait_until([&] {
        auto have = s.names();
        missing = 0;
        for (auto& n : want) missing += std::find(have.begin(), have.end(), n) == have.end();
        return missing == 0;
      }, 10000);
      if (missing) fault(std::to_string(missing) + " hits of \"" + w + "\" are not listed");
    }
    WIN32_FILE_ATTRIBUTE_DATA reply = {};
    GetFileAttributesExA((s.work() + "\\searchresults.xml").c_str(), GetFileExInfoStandard, &reply);
    if (strcmp(mode, "large") == 0) {
      Sample after = s.reading(i);
      if (after.private_kb > large_peak_kb) large_peak_kb = after.private_kb;
    }
    printf("search %3d %-8s %5.1f s  %8lu bytes  %3d rows  \"%s\"\n", i, mode, secs, reply.nFileSizeLow,
           s.rows(), w.c_str());
    fflush(stdout);
    done = i;

    if (i % 10 == 0) {
      int round = i / 10;
      s.set_faults("none", "none");
      if (s.rows() < 4) s.search(words[0]);
      wait_until([&] { return s.rows() >= 4; }, 10000);
      int n = s.rows();
      if (n < 4) {
        fault("round " + std::to_string(round) + ": too few rows for the actions");
      } else {
        s.download(round, (int)rnd(n - 1));
        s.open_rows((int)rnd(n), (int)rnd(n));
        s.helpers_end("round " + std::to_string(round));
        // The preview comes last: its download leaves a connection in the platform's pool, and
        // Wine's WinINet keeps a collector thread (with its stack, about 3 MB committed) for as
        // long as one waits there. With a preview just before every sample, every sample has it.
        s.preview(round, (int)rnd(n - 1));
      }
      if (i % 50 == 0) s.clear_cache();
      printf("round  %3d Download, Open, double-click, Preview%s: %d fault(s) so far\n", round,
             i % 50 ? "" : ", Clear cache", g_faults);
      // Every sample is taken in one state: after a search that finds nothing. The hidden reply
      // field keeps the last reply until the next search, and Wine's rich-text control holds
      // about a megabyte for a reply of a few kilobytes, so a sample after a search with hits
      // would weigh that reply, not a leak.
      s.set_faults("none", "none");
      s.search(words[0] + "x");
      samples.push_back(s.sample(i));
      printf("sample ");
      print_row(samples.back());
    }
  }
  if (!IsWindow(s.app)) fault("the search window is gone");

  // The close box, then nothing of the run may stay in TEMP.
  DWORD code = s.close();
  if (code != 0) fault("the launcher did not end with code 0 after the close (" + std::to_string(code) + ")");
  s.helpers_end("the close");
  std::vector<std::string> left;
  wait_until([&] {
    left.clear();
    tree(s.temp, "", left);
    return left.empty();
  }, 15000);
  for (const std::string& f : left) fault("TEMP still holds " + f + " after the close");

  // The samples: a table, the CSV for the chart, and the drift check against search 50 (10 in
  // a short run).
  printf("\n%6s %8s %6s %6s %10s %8s %10s %6s %8s\n", "search", "handles", "GDI", "USER", "private KiB",
         "threads", "processes", "TEMP", "results");
  std::string csv = "search,handles,gdi,user,private_kib,threads,processes,temp_files,result_files\n";
  const Sample* ref = 0;
  for (const Sample& x : samples) {
    print_row(x);
    char line[200];
    snprintf(line, sizeof line, "%d,%lu,%lu,%lu,%lu,%lu,%lu,%d,%d\n", x.search, x.handles, x.gdi, x.user,
             (unsigned long)x.private_kb, x.threads, x.processes, x.temp_files - x.result_files, x.result_files);
    csv += line;
    if (x.search == (searches >= 50 ? 50 : 10)) ref = &x;
  }
  write_file(host_path(argv[6]), csv);
  if (!ref) fault("no reference sample");
  for (const Sample& x : samples) {
    if (!ref || x.search <= ref->search) continue;
    for (const Measure& m : kMeasures) {
      double b = m.get(*ref), v = m.get(x);
      if (v > b * 1.1 && v > b + m.slack)
        fault(std::string(m.name) + " at search " + std::to_string(x.search) + " is " + std::to_string((long)v) +
              ", more than 10 % above " + std::to_string((long)b) + " at search " + std::to_string(ref->search));
    }
  }
  printf("soak: private bytes right after a 5 MB reply: up to %lu KiB\n", (unsigned long)large_peak_kb);
  printf("soak: %d of %d whole-served previews were never asked of the service\n", g_unreached, g_previews);
  // Seldom and bounded is the platform's; more often is a fault of the preview.
  if (g_unreached * 10 > g_previews) fault("too many previews never asked the service for their picture");
  printf("\nsoak: %d searches, slowest search %.1f s, slowest answer of the window %lu ms, %d fault(s)\n", done,
         slowest, g_max_answer_ms, g_faults);
  remove_tree(s.videos);
  s.remove();
  remove_tree(s.root);
  return g_faults;
}
