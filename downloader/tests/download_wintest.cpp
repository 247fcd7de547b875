// The download helper driven as a user meets it: the save dialogs it shows, what they
// propose, what the user types, the files that arrive and the handler that opens addresses.
// The local video-search service serves the clips (started with --control, so that a test
// can slow its clips down to watch a download under way). The environment names, as Unix
// paths, the builds (KVS_DL_EN, KVS_DL_DE), the recorder (KVS_DL_RECORDER), the icon
// (KVS_DL_ICON) and the service's catalogue (KVS_DL_CATALOGUE); the service adds
// KVS_SERVICE_URL and KVS_SERVICE_LOG.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <wininet.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "wintest_gtest.h"
#include "wintest_http.h"

using namespace kvs_test;

namespace {

// A clip's address at the service, and the bytes it serves for it.
std::string address(const std::string& clip) { return env("KVS_SERVICE_URL") + "/videos/" + clip; }
std::string served_bytes(const std::string& clip) {
  std::string dir = host_path(env("KVS_DL_CATALOGUE"));
  bool ok = false;
  std::string bytes = read_file(dir + "\\clips\\" + clip, &ok);
  return ok ? bytes : read_file(dir + "\\bench\\" + clip);
}

// How often the service has been asked for the clip (its request log is written through).
size_t times_requested(const std::string& clip) {
  std::string log = read_file(host_path(env("KVS_SERVICE_LOG"))), line = "GET /videos/" + clip + " ";
  size_t n = 0;
  for (size_t at = 0; (at = log.find(line, at)) != std::string::npos; at += line.size()) ++n;
  return n;
}
bool requested(const std::string& clip) { return times_requested(clip) > 0; }

// Switches how the service sends clips: "slow" trickles them, "none" sends them at once.
bool clip_mode(const char* mode) {
  HINTERNET net = InternetOpenA("kvs-test", INTERNET_OPEN_TYPE_DIRECT, 0, 0, 0);
  std::string url = env("KVS_SERVICE_URL") + "/control/fault?media=" + mode;
  HINTERNET req = net ? InternetOpenUrlA(net, url.c_str(), 0, 0,
                                         INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                      : 0;
  char buf[256];
  DWORD n = 0;
  bool ok = req && InternetReadFile(req, buf, sizeof buf, &n) && n > 0;
  if (req) InternetCloseHandle(req);
  if (net) InternetCloseHandle(net);
  return ok;
}

// Reading another process's memory: for messages whose answer is written through a pointer,
// which the system does not carry across processes.
struct Remote {
  HANDLE proc = 0;
  char* mem = 0;
  Remote(HWND w, size_t size) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (proc) mem = (char*)VirtualAllocEx(proc, 0, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~Remote() {
    if (mem) VirtualFreeEx(proc, mem, 0, MEM_RELEASE);
    if (proc) CloseHandle(proc);
  }
  void put(size_t at, const void* data, size_t n) { WriteProcessMemory(proc, mem + at, data, n, 0); }
  void get(size_t at, void* data, size_t n) { ReadProcessMemory(proc, mem + at, data, n, 0); }
};

// The common dialog's controls are Unicode windows: read them with the W messages.
std::wstring wtext(HWND w) {
  wchar_t buf[1024];
  LRESULT n = SendMessageW(w, WM_GETTEXT, 1024, (LPARAM)buf);
  return std::wstring(buf, n > 0 ? size_t(n) : 0);
}

std::string narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += c < 0x100 ? char(c) : '?';
  return s;
}

// What a user sees in the save dialog.
struct SaveDialog {
  HWND dlg = 0;
  std::string title() const { return narrow(wtext(dlg)); }
  HWND name_box() const {
    // The name box is an edit inside a combo box inside a ComboBoxEx, all with the same id.
    HWND w = GetDlgItem(dlg, cmb13);
    HWND e = w ? FindWindowExW(w, 0, L"ComboBox", 0) : 0;
    e = e ? FindWindowExW(e, 0, L"Edit", 0) : (w ? FindWindowExW(w, 0, L"Edit", 0) : 0);
    return e ? e : GetDlgItem(dlg, edt1);
  }
  std::string name() const { return narrow(wtext(name_box())); }
  std::string type() const { return narrow(wtext(GetDlgItem(dlg, cmb1))); }
  // The folder the dialog shows, asked from the dialog itself (its answer is ANSI).
  std::string folder() const {
    Remote r(dlg, MAX_PATH * 2);
    if (!r.mem) return "(no access)";
    char buf[MAX_PATH * 2] = {};
    r.put(0, buf, sizeof buf);
    SendMessageA(dlg, CDM_GETFOLDERPATH, MAX_PATH * 2, (LPARAM)r.mem);
    r.get(0, buf, sizeof buf - 1);
    return buf;
  }
  // Types into the name box and confirms with Enter, as a user does. Keys the display dropped
  // or changed on their way (two dialogs open at once, say) are typed again, as a user who sees
  // the box would, before Enter: the dialog would otherwise refuse the name or take another.
  void save_as(const std::string& typed) const {
    HWND box = name_box();
    for (int attempt = 0; attempt < 3 && name() != typed; ++attempt) {
      ASSERT_TRUE(begin_input(dlg)) << input_state();
      click(box);
      SendMessageW(box, WM_SETTEXT, 0, (LPARAM)L"");
      type_text(typed);
      wait_until([&] { return name() == typed; }, 5000);
    }
    ASSERT_EQ(name(), typed) << input_state();
    key(VK_RETURN);
  }
  // A click can land while the window is still being laid out; a user then clicks again.
  void cancel() const {
    for (int i = 0; i < 3; ++i) {
      click(GetDlgItem(dlg, IDCANCEL));
      if (wait_until([&] { return !IsWindow(dlg) || !IsWindowVisible(dlg); }, 3000)) return;
    }
  }
  // The names the dialog lists in its folder.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    HWND view = FindWindowExW(GetDlgItem(dlg, lst2), 0, L"SysListView32", 0);
    if (view)
      for (auto& row : list_rows(view, 1)) names.push_back(row[0]);
    return names;
  }
};

struct FindDlg { DWORD pid; HWND found; };
BOOL CALLBACK find_dialog(HWND w, LPARAM lp) {
  FindDlg* f = (FindDlg*)lp;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == f->pid && IsWindowVisible(w) && class_of(w) == "#32770") {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

HWND visible_dialog(DWORD pid) {
  FindDlg f = {pid, 0};
  EnumWindows(find_dialog, (LPARAM)&f);
  return f.found;
}

// A dialog counts as shown once its buttons and name box exist and it has stopped moving:
// the file dialog lays itself out after it first appears.
bool settled(HWND dlg) {
  if (!dlg || !IsWindowVisible(GetDlgItem(dlg, IDCANCEL))) return false;
  RECT a, b;
  GetWindowRect(dlg, &a);
  Sleep(150);
  GetWindowRect(dlg, &b);
  return EqualRect(&a, &b) && IsWindowVisible(dlg);
}

SaveDialog wait_dialog(Process& p, DWORD timeout_ms = 20000) {
  SaveDialog d;
  wait_until([&] { return settled(d.dlg = visible_dialog(p.pi.dwProcessId)); }, timeout_ms);
  return d;
}

// The tooltips of the notification area's icons, read from the tooltip controls of the
// process that owns the taskbar.
std::vector<std::string> tray_tips() {
  std::vector<std::string> tips;
  HWND tray = FindWindowA("Shell_TrayWnd", 0);
  if (!tray) return tips;
  DWORD owner = 0;
  GetWindowThreadProcessId(tray, &owner);
  for (HWND w = 0; (w = FindWindowExW(0, w, L"tooltips_class32", 0));) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != owner) continue;
    int count = (int)SendMessageW(w, TTM_GETTOOLCOUNT, 0, 0);
    const size_t text_at = 512, room = 1024;
    Remote r(w, text_at + room * sizeof(wchar_t));
    if (!r.mem) continue;
    for (int i = 0; i < count; ++i) {
      TTTOOLINFOW ti = {};
      ti.cbSize = sizeof ti;
      ti.lpszText = (wchar_t*)(r.mem + text_at);
      std::vector<wchar_t> text(room, 0);
      r.put(0, &ti, sizeof ti);
      r.put(text_at, text.data(), room * sizeof(wchar_t));
      if (!SendMessageW(w, TTM_ENUMTOOLSW, i, (LPARAM)r.mem)) continue;
      r.get(text_at, text.data(), (room - 1) * sizeof(wchar_t));
      tips.push_back(narrow(text.data()));
    }
  }
  return tips;
}

bool tray_shows(const std::string& tip) {
  for (auto& t : tray_tips())
    if (t == tip) return true;
  return false;
}

// A work folder as the search application leaves it: result files, and the icon below
// "download\" for the tray.
struct WorkFolder {
  std::string dir = fresh_dir("dl");
  WorkFolder() {
    CreateDirectoryA((dir + "\\download").c_str(), 0);
    CopyFileA(host_path(env("KVS_DL_ICON")).c_str(), (dir + "\\download\\icon.ico").c_str(), FALSE);
  }
  std::string path(const std::string& name) const { return dir + "\\" + name; }
  void result_file(const std::string& name, const std::string& first_line) const {
    write_file(path(name), first_line + "\r\nhttp://127.0.0.1/thumb.jpg");
  }
  void run(Process& p, const std::string& exe, const std::string& args) const {
    p.kill_at_end = true;
    start(p, "\"" + host_path(env(exe.c_str())) + "\"" + (args.empty() ? "" : " " + args),
          dir.c_str());
  }
};

bool complete(const std::string& path, const std::string& bytes) {
  bool ok = false;
  return read_file(path, &ok) == bytes && ok;
}

// The user's Videos folder, where the dialog opens for a bare name: a fresh folder of the
// test's for the whole run (in the test prefix it is the host's home folder otherwise). Both
// the name Windows gives the value and the one Wine reads are set.
struct VideosFolder : ::testing::Environment {
  static std::string dir;
  struct Saved { std::string key, name, value; DWORD type; bool had; };
  std::vector<Saved> saved;
  void SetUp() override {
    dir = fresh_dir("videos");
    const std::string base = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\";
    for (const char* key : {"User Shell Folders", "Shell Folders"})
      for (const char* name : {"My Video", "My Videos"}) {
        Saved s = {base + key, name, std::string(), REG_SZ, false};
        HKEY k;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, s.key.c_str(), 0, 0, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, 0, &k, 0) != ERROR_SUCCESS)
          continue;
        char buf[MAX_PATH * 2];
        DWORD n = sizeof buf;
        s.had = RegQueryValueExA(k, name, 0, &s.type, (BYTE*)buf, &n) == ERROR_SUCCESS;
        if (s.had) s.value.assign(buf, n);
        RegSetValueExA(k, name, 0, REG_SZ, (const BYTE*)dir.c_str(), DWORD(dir.size() + 1));
        RegCloseKey(k);
        saved.push_back(s);
      }
  }
  void TearDown() override {
    for (const Saved& s : saved) {
      HKEY k;
      if (RegOpenKeyExA(HKEY_CURRENT_USER, s.key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        continue;
      if (s.had)
        RegSetValueExA(k, s.name.c_str(), 0, s.type, (const BYTE*)s.value.data(), DWORD(s.value.size()));
      else
        RegDeleteValueA(k, s.name.c_str());
      RegCloseKey(k);
    }
  }
};
std::string VideosFolder::dir;
::testing::Environment* const kVideos = ::testing::AddGlobalTestEnvironment(new VideosFolder);

// Switches how the service sends clips for one test, and back to normal at its end.
struct ClipMode {
  explicit ClipMode(const char* mode) { EXPECT_TRUE(clip_mode(mode)); }
  ~ClipMode() { clip_mode("none"); }
};

}  // namespace

TEST(DownloadMode, DialogsOneAfterTheOtherAndTheFilesArrive) {
  WorkFolder w;
  w.result_file("a.flv", address("mountain-railway.flv"));
  w.result_file("b.wmv", address("stadtrundfahrt.wmv"));
  Process p;
  w.run(p, "KVS_DL_EN", "\"a.flv\" \"b.wmv\"");
  ASSERT_TRUE(p.started);

  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.title(), "Save as");
  EXPECT_EQ(d.name(), "a.flv");
  EXPECT_EQ(d.type(), "flv (*.flv)");
  // A name that already ends with the extension must not get it twice.
  std::string out = fresh_dir("out");
  ASSERT_TRUE(clip_mode("slow"));
  d.save_as(out + "\\a.flv");

  // While the clip trickles in: its icon shows, and no second dialog.
  ASSERT_TRUE(wait_until([] { return requested("mountain-railway.flv"); }));
  EXPECT_TRUE(wait_until([] { return tray_shows("Downloading a.flv"); }, 3000));
  EXPECT_FALSE(visible_dialog(p.pi.dwProcessId));
  ASSERT_TRUE(clip_mode("none"));

  d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  // The first download has ended before the second dialog shows, and its icon is gone.
  EXPECT_TRUE(complete(out + "\\a.flv", served_bytes("mountain-railway.flv")));
  EXPECT_FALSE(exists(out + "\\a.flv.flv"));
  EXPECT_FALSE(tray_shows("Downloading a.flv"));
  EXPECT_EQ(d.name(), "b.wmv");
  EXPECT_EQ(d.type(), "wmv (*.wmv)");
  // No folder in the argument: the dialog opens in the Videos folder; a bare name lands in it.
  std::string shown = d.folder();
  ASSERT_EQ(shown, VideosFolder::dir);
  d.save_as("second");

  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(complete(shown + "\\second.wmv", served_bytes("stadtrundfahrt.wmv"))) << shown;
  // The result files stay as they were.
  EXPECT_EQ(read_file(w.path("a.flv")).substr(0, 7), "http://");
  EXPECT_EQ(read_file(w.path("b.wmv")).substr(0, 7), "http://");
}

namespace {

// Waits until the process has ended or shows a dialog; true when it ended with code 0 and
// never showed one.
bool ends_without_dialog(Process& p) {
  HWND dlg = 0;
  wait_until([&] {
    return WaitForSingleObject(p.pi.hProcess, 0) == WAIT_OBJECT_0 ||
           (dlg = visible_dialog(p.pi.dwProcessId)) != 0;
  });
  if (dlg || WaitForSingleObject(p.pi.hProcess, 0) != WAIT_OBJECT_0) {
    p.kill();
    return false;
  }
  return p.wait() == 0;
}

SaveDialog wait_next_dialog(Process& p, HWND previous) {
  SaveDialog d;
  wait_until([&] {
    d.dlg = visible_dialog(p.pi.dwProcessId);
    return d.dlg && d.dlg != previous && settled(d.dlg);
  });
  return d;
}

}  // namespace

TEST(DownloadMode, CancelSkipsOnlyThatArgumentAndTheArgumentGivesTheFolder) {
  WorkFolder w;
  std::string sub = w.path("sub");
  CreateDirectoryA(sub.c_str(), 0);
  w.result_file("a.flv", address("harbour-evening.avi"));
  w.result_file("sub\\v.mpg", address("harbour-cranes.mpg"));
  w.result_file("clip", address("rain-window.mov"));
  write_file(sub + "\\w.mpg2", "x");
  write_file(sub + "\\x.txt", "x");
  Process p;
  // A missing result file is skipped, and "-D" is no open switch: just one more missing file.
  w.run(p, "KVS_DL_EN", "\"missing.flv\" \"a.flv\" \"" + sub + "\\v.mpg\" \"clip\" -D");
  ASSERT_TRUE(p.started);

  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.name(), "a.flv");
  d.cancel();

  d = wait_next_dialog(p, d.dlg);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.folder(), sub);
  EXPECT_EQ(d.name(), "v.mpg");
  EXPECT_EQ(d.type(), "mpg (*.mpg)");
  // The pattern ends in "*": names that only start with the extension show too.
  using Names = std::vector<std::string>;
  Names listed;
  EXPECT_TRUE(wait_until([&] { return (listed = d.listed()).size() >= 2; }, 5000));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (Names{"v.mpg", "w.mpg2"}));
  d.save_as("picked");

  d = wait_next_dialog(p, d.dlg);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.name(), "clip");
  EXPECT_EQ(d.type(), "All (*.*)");
  std::string shown = d.folder();
  ASSERT_EQ(shown, VideosFolder::dir);
  d.save_as("plain");

  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(complete(sub + "\\picked.mpg", served_bytes("harbour-cranes.mpg")));
  EXPECT_TRUE(complete(shown + "\\plain", served_bytes("rain-window.mov"))) << shown;
  EXPECT_FALSE(requested("harbour-evening.avi"));  // its dialog was cancelled
}

TEST(DownloadMode, EndsWithoutADialogWhenThereIsNothingToFetch) {
  WorkFolder w;
  w.result_file("local.flv", host_path(env("KVS_DL_RECORDER")));
  w.result_file("share.flv", "\\\\host\\share\\x.flv");
  w.result_file("ftp.flv", "ftp://127.0.0.1/x.flv");
  w.result_file("empty.flv", "");
  for (const char* args : {"", "\"missing.flv\"", "\"local.flv\" \"share.flv\" \"ftp.flv\" \"empty.flv\""}) {
    Process p;
    w.run(p, "KVS_DL_EN", args);
    ASSERT_TRUE(p.started);
    EXPECT_TRUE(ends_without_dialog(p)) << args;
  }
}

TEST(DownloadMode, GermanBuild) {
  WorkFolder w;
  std::string name = std::string(66, 'k') + ".flv";  // 70 characters
  w.result_file(name, address("cats-and-dogs.mpeg"));
  w.result_file("clip", address("radio-news.rm"));
  Process p;
  w.run(p, "KVS_DL_DE", "\"" + name + "\" \"clip\"");
  ASSERT_TRUE(p.started);

  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.title(), "Speichern unter");
  EXPECT_EQ(d.name(), name);
  EXPECT_EQ(d.type(), "flv (*.flv)");
  std::string shown = d.folder();
  ASSERT_EQ(shown, VideosFolder::dir);
  ASSERT_TRUE(clip_mode("slow"));
  d.save_as("de");

  ASSERT_TRUE(wait_until([] { return requested("cats-and-dogs.mpeg"); }));
  // The tooltip holds 63 characters: the prefix and the first 50 of the name.
  EXPECT_TRUE(wait_until([&] { return tray_shows("Download von " + name.substr(0, 50)); }, 3000));
  ASSERT_TRUE(clip_mode("none"));

  d = wait_next_dialog(p, d.dlg);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.title(), "Speichern unter");
  EXPECT_EQ(d.type(), "Alle Dateien (*.*)");
  d.cancel();
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(complete(shown + "\\de.flv", served_bytes("cats-and-dogs.mpeg"))) << shown;
}

TEST(OpenMode, OnlyTheFirstFilesWebAddressReachesTheHandler) {
  // The recorder is copied so that what it records starts empty.
  std::string rec_dir = fresh_dir("rec");
  std::string recorder = rec_dir + "\\recorder.exe";
  ASSERT_TRUE(CopyFileA(host_path(env("KVS_DL_RECORDER")).c_str(), recorder.c_str(), FALSE));
  std::string recorded = rec_dir + "\\recorded.txt";
  ShellHandlerOverride handler("\"" + recorder + "\" \"%1\"");

  WorkFolder w;
  std::string a = address("waves-pier.avi") + "?from=list", s = "https://127.0.0.1:9/secure.flv";
  w.result_file("a.flv", a);
  w.result_file("b.flv", address("harbour-evening.avi"));
  w.result_file("s.flv", s);
  // Addresses that would run a program if they were started rather than opened as web pages.
  w.result_file("local.flv", recorder);
  w.result_file("share.flv", "\\\\host\\share\\x.exe");

  // A missing first file falls through to download mode, where nothing exists either.
  for (const char* args : {"\"local.flv\" -d", "\"share.flv\" -d", "\"missing\" -d"}) {
    Process p;
    w.run(p, "KVS_DL_EN", args);
    ASSERT_TRUE(p.started);
    EXPECT_TRUE(ends_without_dialog(p)) << args;
  }

  std::string expected;
  auto opens = [&](const char* args, const std::string& addr) {
    Process p;
    w.run(p, "KVS_DL_EN", args);
    ASSERT_TRUE(p.started);
    EXPECT_EQ(p.wait(), 0u) << args;
    expected += "\"" + addr + "\"\r\n";
    EXPECT_TRUE(wait_until([&] { return read_file(recorded).size() >= expected.size(); })) << args;
  };
  opens("\"a.flv\" -d", a);
  opens("\"a.flv\" \"b.flv\" -d", a);
  opens("\"s.flv\" -d", s);
  // The local program was never started: it would have recorded a line of its own first.
  EXPECT_EQ(read_file(recorded), expected);
}

// Enter on the proposed name of a bare result-file name: the video goes to the user's Videos
// folder, not over the result file in the work folder (which is deleted at the end).
TEST(DownloadMode, ABareNameIsProposedInTheVideosFolder) {
  WorkFolder w;
  w.result_file("a.flv", address("mountain-railway.flv"));
  std::string result = read_file(w.path("a.flv"));
  Process p;
  w.run(p, "KVS_DL_EN", "\"a.flv\"");
  ASSERT_TRUE(p.started);
  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  ASSERT_EQ(d.folder(), VideosFolder::dir);
  EXPECT_EQ(d.name(), "a.flv");
  ASSERT_TRUE(begin_input(d.dlg)) << input_state();
  click(d.name_box());
  key(VK_RETURN);
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(complete(VideosFolder::dir + "\\a.flv", served_bytes("mountain-railway.flv")));
  EXPECT_EQ(read_file(w.path("a.flv")), result);
}

// An answer with an error status is no video: the file the user picked stays as it was (or
// absent), and nothing else is left beside it. A good answer replaces an old file.
TEST(DownloadMode, AnErrorStatusLeavesTheTargetAsItWas) {
  WorkFolder w;
  w.result_file("gone.flv", address("no-such-clip.flv"));     // 404
  w.result_file("broken.flv", address("mountain-railway.flv"));  // 500 while the mode says so
  w.result_file("good.wmv", address("stadtrundfahrt.wmv"));
  std::string out = fresh_dir("out");
  write_file(out + "\\mine.flv", "the user's own file");
  write_file(out + "\\old.wmv", "an old download");
  Process p;
  {
    ClipMode errors("http500");
    w.run(p, "KVS_DL_EN", "\"gone.flv\" \"broken.flv\" \"good.wmv\"");
    ASSERT_TRUE(p.started);
    SaveDialog d = wait_dialog(p);
    ASSERT_TRUE(d.dlg);
    d.save_as(out + "\\new.flv");
    d = wait_next_dialog(p, d.dlg);
    ASSERT_TRUE(d.dlg);
    d.save_as(out + "\\mine.flv");
    d = wait_next_dialog(p, d.dlg);
    ASSERT_TRUE(d.dlg);
    EXPECT_TRUE(requested("no-such-clip.flv"));
    EXPECT_TRUE(requested("mountain-railway.flv"));
    clip_mode("none");
    d.save_as(out + "\\old.wmv");
  }
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_EQ(read_file(out + "\\mine.flv"), "the user's own file");
  EXPECT_TRUE(complete(out + "\\old.wmv", served_bytes("stadtrundfahrt.wmv")));
  EXPECT_EQ(folder_entries(out), (std::vector<std::string>{"mine.flv", "old.wmv"}));
}

TEST(DownloadMode, AResultFileChangedMeanwhileIsSkipped) {
  for (const FileChangeCase& c : kFileChanges) {
    SCOPED_TRACE(c.name);
    WorkFolder w;
    w.result_file("a.flv", address("mountain-railway.flv"));
    w.result_file("b.wmv", address("stadtrundfahrt.wmv"));
    w.result_file("c.avi", address("harbour-evening.avi"));
    size_t asked = times_requested("stadtrundfahrt.wmv");
    Process p;
    w.run(p, "KVS_DL_EN", "\"a.flv\" \"b.wmv\" \"c.avi\"");
    ASSERT_TRUE(p.started);
    SaveDialog d = wait_dialog(p);
    ASSERT_TRUE(d.dlg);
    // The helper reads a result file only when its turn comes.
    ASSERT_TRUE(change_file(w.path("b.wmv"), c.change));
    std::string out = fresh_dir("changed");
    d.save_as(out + "\\a");
    d = wait_next_dialog(p, d.dlg);
    ASSERT_TRUE(d.dlg);
    EXPECT_EQ(d.name(), "c.avi");
    d.cancel();
    EXPECT_EQ(p.wait(), 0u);
    EXPECT_TRUE(complete(out + "\\a.flv", served_bytes("mountain-railway.flv")));
    EXPECT_EQ(folder_entries(out), std::vector<std::string>{"a.flv"});
    EXPECT_EQ(times_requested("stadtrundfahrt.wmv"), asked);
  }
}

// Two helpers from one work folder at once, on one TEMP and one download cache, fetching the
// same clip: both files arrive whole.
TEST(DownloadMode, TwoHelpersSideBySide) {
  WorkFolder w;
  w.result_file("a.flv", address("waves-pier.avi"));
  Process first, second;
  w.run(first, "KVS_DL_EN", "\"a.flv\"");
  w.run(second, "KVS_DL_DE", "\"a.flv\"");
  SaveDialog d1 = wait_dialog(first), d2 = wait_dialog(second);
  ASSERT_TRUE(d1.dlg && d2.dlg);
  std::string out = fresh_dir("two");
  ASSERT_TRUE(clip_mode("slow"));
  d1.save_as(out + "\\one");
  ASSERT_TRUE(wait_until([&] { return !IsWindowVisible(d1.dlg); }, 10000)) << d1.name() << "; " << input_state();
  ASSERT_TRUE(wait_until([] { return requested("waves-pier.avi"); }));
  d2.save_as(out + "\\two");
  EXPECT_EQ(first.wait(), 0u);
  EXPECT_EQ(second.wait(), 0u);
  ASSERT_TRUE(clip_mode("none"));
  EXPECT_TRUE(complete(out + "\\one.flv", served_bytes("waves-pier.avi")));
  EXPECT_TRUE(complete(out + "\\two.flv", served_bytes("waves-pier.avi")));
}

// Run beside a service of its own, which ends in the middle of the first clip: the helper goes
// on to the next file (whose download finds no service) and ends; no target holds part of a
// clip as if it were the clip.
TEST(ServiceVanishes, MidClip) {
  WorkFolder w;
  w.result_file("a.flv", address("mountain-railway.flv"));
  w.result_file("b.wmv", address("stadtrundfahrt.wmv"));
  std::string whole_a = served_bytes("mountain-railway.flv"), whole_b = served_bytes("stadtrundfahrt.wmv");
  ASSERT_GT(whole_a.size(), 100u);
  http_get(env("KVS_SERVICE_URL") + "/control/fault?media=vanish&cut_at=" + std::to_string(whole_a.size() / 2));
  Process p;
  w.run(p, "KVS_DL_EN", "\"a.flv\" \"b.wmv\"");
  ASSERT_TRUE(p.started);
  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  std::string out = fresh_dir("vanish");
  d.save_as(out + "\\a");
  d = wait_next_dialog(p, d.dlg);
  ASSERT_TRUE(d.dlg);
  EXPECT_EQ(d.name(), "b.wmv");
  d.save_as(out + "\\b");
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(requested("mountain-railway.flv"));
  for (auto& t : {std::make_pair(out + "\\a.flv", whole_a), std::make_pair(out + "\\b.wmv", whole_b)}) {
    bool there = false;
    std::string got = read_file(t.first, &there);
    EXPECT_TRUE(!there || got == t.second) << t.first << ": " << got.size() << " of " << t.second.size() << " bytes";
  }
}

// Run with a small disk of its own (KVS_SMALL_DISK), full up: one clip goes to a new file on
// it, another over a file of the user's. The helper ends as usual, and each target is either
// the whole clip or what it was before: never part of a clip, never an empty file.
TEST(FullDisk, NoTargetHoldsPartOfAClip) {
  std::string disk = env("KVS_SMALL_DISK");
  if (disk.empty()) GTEST_SKIP() << "no small disk: mounting one needs root";
  std::string out = host_path(disk) + "\\videos";
  ASSERT_TRUE(CreateDirectoryA(out.c_str(), 0));
  const std::string mine = "the user's own clip, kept";
  ASSERT_TRUE(write_file(out + "\\kept.flv", mine));
  ASSERT_TRUE(fill_disk(host_path(disk) + "\\filler", 0));
  WorkFolder w;
  w.result_file("a.flv", address("mountain-railway.flv"));
  w.result_file("b.flv", address("harbour-evening.avi"));
  Process p;
  w.run(p, "KVS_DL_EN", "\"a.flv\" \"b.flv\"");
  ASSERT_TRUE(p.started);
  SaveDialog d = wait_dialog(p);
  ASSERT_TRUE(d.dlg);
  d.save_as(out + "\\new");
  d = wait_next_dialog(p, d.dlg);
  ASSERT_TRUE(d.dlg);
  d.save_as(out + "\\kept");
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_TRUE(requested("harbour-evening.avi"));
  bool there = false;
  std::string got = read_file(out + "\\new.flv", &there);
  EXPECT_TRUE(!there || got == served_bytes("mountain-railway.flv")) << got.size() << " bytes";
  got = read_file(out + "\\kept.flv");
  EXPECT_TRUE(got == mine || got == served_bytes("harbour-evening.avi")) << got.size() << " bytes";
  for (auto& n : folder_entries(out)) EXPECT_TRUE(n == "new.flv" || n == "kept.flv") << n;
}
