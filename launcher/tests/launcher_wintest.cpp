// The shipped launcher driven as a user would: a copy in a folder of its own, TEMP and TMP on a
// fresh folder. Wine takes a process's user locale from the Unix LANG/LC_ALL it was started
// with, and started processes inherit it, so the test runs once per locale and is told which
// dialog language that locale must give.
// Arguments: the launcher, the English build, the German build (Unix or Windows paths), and
// "german" or "english".
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "language_dialog.h"
#include "wintest_gtest.h"

using namespace kvs_test;

namespace {

std::string g_launcher, g_build_en, g_build_de;
bool g_german;  // the dialog language this run's locale gives

const char kDialogTitle[] = "KorvaneVideoSearch v1.4";
const char kDialogClass[] = "KorvaneLanguageDialog";
const char kAppTitle[] = " KorvaneVideoSearch v1.4";
const int kAppSearchButton = 2;  // its text tells the build's language

std::string win_path(const char* p) {
  std::string s = p;
  if (!s.empty() && s[0] == '/') {
    std::replace(s.begin(), s.end(), '/', '\\');
    s = "Z:" + s;
  }
  return s;
}

// WM_GETTEXT reaches another process's controls; GetWindowText only reads their cached caption.
std::string text_via_message(HWND w) {
  char buf[1024];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG, 5000, &n))
    return "";
  return std::string(buf, n);
}

// Byte comparison of whole files that reports sizes and the first difference, not the bytes.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                     << ", first difference at " << i;
}

void delete_tree(const std::string& dir) {
  for (const std::string& n : folder_entries(dir)) {
    std::string p = dir + "\\" + n;
    if (GetFileAttributesA(p.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
      delete_tree(p);
    else
      DeleteFileA(p.c_str());
  }
  RemoveDirectoryA(dir.c_str());
}

bool is_dir(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The application window of the build the launcher started (any process).
HWND wait_app() { return wait_window(0, kAppTitle); }

bool app_is_german(HWND app) {
  std::string t = text_via_message(GetDlgItem(app, kAppSearchButton));
  EXPECT_TRUE(t == "Suchen" || t == "Search") << t;
  return t == "Suchen";
}

void close_app(HWND app) { PostMessageA(app, WM_CLOSE, 0, 0); }

// A failed test must not leave a launcher or a build running: they hold the test's output
// open and would keep the run from ending.
void kill_leftovers() {
  for (const char* t : {kAppTitle, kDialogTitle}) kill_titled(t);
}

// A launcher copy in "<root>\My Programs" (a blank in its path), and a fresh TEMP.
struct Sandbox {
  std::string root, dir, temp, exe, original;
  Sandbox() {
    root = fresh_dir("launcher");
    dir = root + "\\My Programs";
    temp = root + "\\tmp";
    CreateDirectoryA(dir.c_str(), 0);
    CreateDirectoryA(temp.c_str(), 0);
    exe = dir + "\\KorvaneVideoSearch.exe";
    CopyFileA(g_launcher.c_str(), exe.c_str(), FALSE);
    original = read_file(exe);
  }
  std::vector<Process*> started;
  ~Sandbox() {
    for (Process* p : started)
      if (p->wait(0) == STILL_ACTIVE) p->kill();
    kill_leftovers();
    delete_tree(root);
  }

  void start(Process& p, const std::string& params = "") {
    started.push_back(&p);
    std::vector<char> env = env_with({{"TEMP", temp}, {"TMP", temp}});
    std::string cmd = "\"" + exe + "\"" + (params.empty() ? "" : " " + params);
    kvs_test::start(p, cmd, dir.c_str(), env.data());
    ASSERT_TRUE(p.started);
  }
  std::vector<std::string> temp_entries() const { return folder_entries(temp); }
};

HWND wait_dialog(Process& p) { return wait_window(p.pi.dwProcessId, kDialogTitle); }

void close_dialog(HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }

POINT client_pos(HWND parent, HWND w, SIZE* size) {
  RECT r;
  GetWindowRect(w, &r);
  size->cx = r.right - r.left;
  size->cy = r.bottom - r.top;
  POINT pt = {r.left, r.top};
  ScreenToClient(parent, &pt);
  return pt;
}

COLORREF screen_pixel(HWND w, int x, int y) {
  POINT pt = {x, y};
  ClientToScreen(w, &pt);
  HDC dc = GetDC(0);
  COLORREF c = GetPixel(dc, pt.x, pt.y);
  ReleaseDC(0, dc);
  return c;
}

// Everything the user sees of the dialog in one language.
void check_dialog(HWND w, bool german) {
  SCOPED_TRACE(german ? "German dialog" : "English dialog");
  EXPECT_EQ(text_of(w), kDialogTitle);
  RECT c;
  GetClientRect(w, &c);
  EXPECT_EQ(c.right, 260);
  EXPECT_EQ(c.bottom, 170);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_LE(abs((r.left + r.right) - GetSystemMetrics(SM_CXSCREEN)), 1);
  EXPECT_LE(abs((r.top + r.bottom) - GetSystemMetrics(SM_CYSCREEN)), 1);

  LONG style = GetWindowLongA(w, GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CHILD));
  // The platform adds the window-edge bit for any window with a caption.
  EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, WS_EX_TOOLWINDOW);
  // Below the check box the dialog shows its face colour.
  EXPECT_TRUE(wait_until([&] { return screen_pixel(w, 255, 160) == GetSysColor(COLOR_BTNFACE); },
                         5000));

  const struct {
    int id;
    const char* cls;
    LONG type;  // SS_TYPEMASK / BS_TYPEMASK part
    bool flat;
    int x, y, cx, cy;
    const char* text;
  } controls[] = {
      {0, "Static", SS_LEFT, false, german ? 30 : 50, 20, 307, 60,
       german ? "Bitte w\xe4hlen Sie eine Sprache aus." : "Please select your language."},
      {1, "Button", BS_PUSHBUTTON, true, 30, 70, 95, 20, german ? "Deutsch" : "English"},
      {2, "Button", BS_PUSHBUTTON, true, 135, 70, 95, 20, german ? "Englisch" : "German"},
      {3, "Button", BS_AUTOCHECKBOX, true, german ? 60 : 75, 125, 175, 20,
       german ? "Sprachauswahl merken." : "Remember language"},
  };
  for (auto& k : controls) {
    SCOPED_TRACE(k.id);
    HWND h = GetDlgItem(w, k.id);
    ASSERT_TRUE(h != 0);
    EXPECT_EQ(_stricmp(class_of(h).c_str(), k.cls), 0) << class_of(h);
    LONG s = GetWindowLongA(h, GWL_STYLE);
    EXPECT_TRUE(s & WS_VISIBLE);
    EXPECT_EQ(s & (k.id == 0 ? SS_TYPEMASK : BS_TYPEMASK), k.type);
    if (k.id != 0) EXPECT_EQ((s & BS_FLAT) != 0, k.flat);
    SIZE sz;
    POINT pt = client_pos(w, h, &sz);
    EXPECT_EQ(pt.x, k.x);
    EXPECT_EQ(pt.y, k.y);
    EXPECT_EQ(sz.cx, k.cx);
    EXPECT_EQ(sz.cy, k.cy);
    EXPECT_EQ(text_via_message(h), k.text);
  }
}

}  // namespace

// The dialog's language follows the user locale's primary language only; closing it runs
// nothing, exits with 0 and leaves TEMP and the launcher as they were.
TEST(Launcher, DialogByLocaleAndClosing) {
  Sandbox box;
  Process p;
  box.start(p);
  HWND w = wait_dialog(p);
  ASSERT_TRUE(w != 0);
  check_dialog(w, g_german);
  close_dialog(w);
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_EQ(box.temp_entries(), std::vector<std::string>());
  EXPECT_TRUE(same_bytes(read_file(box.exe), box.original));
}

// Fonts belong to the process that made them, so the dialog code is also run here in-process:
// Palatino Linotype 10 pt for the text, the interface font for the buttons and the box.
TEST(LanguageDialog, Fonts) {
  LOGFONTA gui = {};
  GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
  HDC dc = GetDC(0);
  int height = -MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(0, dc);
  for (DialogLanguage lang : {DialogLanguage::German, DialogLanguage::English}) {
    HWND w = kvs_create_language_dialog(lang);
    ASSERT_TRUE(w != 0);
    for (int id = 0; id < 4; ++id) {
      SCOPED_TRACE(id);
      LOGFONTA lf = {};
      HFONT f = (HFONT)SendDlgItemMessageA(w, id, WM_GETFONT, 0, 0);
      ASSERT_NE(GetObjectA(f, sizeof lf, &lf), 0);
      if (id == 0) {
        EXPECT_STREQ(lf.lfFaceName, "Palatino Linotype");
        EXPECT_EQ(lf.lfHeight, height);
        EXPECT_EQ(lf.lfWeight, FW_NORMAL);
        EXPECT_EQ(lf.lfCharSet, DEFAULT_CHARSET);
        EXPECT_FALSE(lf.lfItalic || lf.lfUnderline || lf.lfStrikeOut);
      } else {
        EXPECT_EQ(f, (HFONT)GetStockObject(DEFAULT_GUI_FONT));
      }
    }
    DestroyWindow(w);
  }
}

// Clicks on the text and Escape are not events of the dialog.
TEST(Launcher, TextClicksAndEscapeDoNothing) {
  Sandbox box;
  Process p;
  box.start(p);
  HWND w = wait_dialog(p);
  ASSERT_TRUE(w != 0);
  click(GetDlgItem(w, 0));
  click(GetDlgItem(w, 0), false, true);
  key(VK_ESCAPE);
  key(VK_RETURN);
  EXPECT_EQ(p.wait(300), (DWORD)STILL_ACTIVE);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(SendDlgItemMessageA(w, 3, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(box.temp_entries(), std::vector<std::string>());
  close_dialog(w);
  EXPECT_EQ(p.wait(), 0u);
}

// A language button without the box: the chosen build runs from temp0.exe in the predicted
// work folder; afterwards both are gone. Button 1 is the dialog's own language.
TEST(Launcher, ButtonRunsChosenBuild) {
  const struct {
    int button;
    bool german_build;
  } cases[] = {{1, g_german}, {2, !g_german}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.button);
    Sandbox box;
    Process p;
    box.start(p);
    HWND w = wait_dialog(p);
    ASSERT_TRUE(w != 0);
    click(GetDlgItem(w, c.button));
    HWND app = wait_app();
    ASSERT_TRUE(app != 0);
    EXPECT_EQ(app_is_german(app), c.german_build);
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_TRUE(same_bytes(read_file(box.temp + "\\temp0.exe"), read_file(c.german_build ? g_build_de : g_build_en)));
    EXPECT_TRUE(is_dir(box.temp + "\\QTX"));
    close_app(app);
    EXPECT_EQ(p.wait(), 0u);
    EXPECT_EQ(box.temp_entries(), std::vector<std::string>());
  }
}

// Names left by an earlier run are taken: the next free ones are used, the old ones kept.
TEST(Launcher, OccupiedNamesAreSkipped) {
  Sandbox box;
  ASSERT_TRUE(write_file(box.temp + "\\temp0.exe", "left from a crash"));
  ASSERT_TRUE(CreateDirectoryA((box.temp + "\\QTX").c_str(), 0));
  ASSERT_TRUE(write_file(box.temp + "\\QTX\\keep.txt", "keep"));
  Process p;
  box.start(p);
  HWND w = wait_dialog(p);
  ASSERT_TRUE(w != 0);
  // The probe folder was removed again before the dialog showed.
  EXPECT_EQ(box.temp_entries(), (std::vector<std::string>{"QTX", "temp0.exe"}));
  click(GetDlgItem(w, 1));
  HWND app = wait_app();
  ASSERT_TRUE(app != 0);
  EXPECT_TRUE(same_bytes(read_file(box.temp + "\\temp1.exe"), read_file(g_german ? g_build_de : g_build_en)));
  EXPECT_TRUE(is_dir(box.temp + "\\QTX1"));
  close_app(app);
  EXPECT_EQ(p.wait(), 0u);
  EXPECT_EQ(box.temp_entries(), (std::vector<std::string>{"QTX", "temp0.exe"}));
  EXPECT_EQ(read_file(box.temp + "\\temp0.exe"), "left from a crash");
  EXPECT_EQ(read_file(box.temp + "\\QTX\\keep.txt"), "keep");
}

// With the box ticked the choice is appended to the launcher's own file; that start and every
// later one run the chosen build without a dialog. Both buttons, so both markers are written
// whatever the locale.
TEST(Launcher, RememberStep) {
  const struct {
    int button;
    bool german;
  } cases[] = {{1, g_german}, {2, !g_german}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.button);
    bool german = c.german;
    char marker = german ? 2 : 3;
    Sandbox box;
    Process p;
    box.start(p);
    HWND w = wait_dialog(p);
    ASSERT_TRUE(w != 0);
    click(GetDlgItem(w, 3));
    // The click is queued input: the dialog may answer a question sent to it before it.
    EXPECT_TRUE(wait_until([&] { return SendDlgItemMessageA(w, 3, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 10000));
    click(GetDlgItem(w, c.button));
    EXPECT_EQ(p.wait(), 0u);

    HWND app = wait_app();
    ASSERT_TRUE(app != 0);
    EXPECT_EQ(app_is_german(app), german);
    EXPECT_EQ(FindWindowA(kDialogClass, 0), (HWND)0);
    std::string marked = box.original + marker;
    EXPECT_TRUE(same_bytes(read_file(box.exe), marked));
    EXPECT_TRUE(same_bytes(read_file(box.temp + "\\temp0"), marked));  // the scratch copy stays
    close_app(app);
    EXPECT_TRUE(wait_until([&] {
      return box.temp_entries() == std::vector<std::string>{"temp0"};
    }));

    Process later;
    box.start(later);
    app = wait_app();
    ASSERT_TRUE(app != 0);
    EXPECT_EQ(app_is_german(app), german);
    EXPECT_EQ(FindWindowA(kDialogClass, 0), (HWND)0);
    close_app(app);
    EXPECT_EQ(later.wait(), 0u);
    EXPECT_EQ(box.temp_entries(), std::vector<std::string>{"temp0"});
    EXPECT_TRUE(same_bytes(read_file(box.exe), marked));
  }
}

// A parameter replaces only the launcher this file was copied from (its bytes without the last
// one); any other file is left alone and the start is a normal one.
TEST(Launcher, ReplaceModeOnlyReplacesItsPredecessor) {
  Sandbox box;
  std::string own = box.original;
  const struct {
    const char* name;
    std::string bytes;  // empty: no such file
    bool replaced;
  } cases[] = {
      {"letter.doc", "Dear reader,\r\n", false},
      {"same.exe", own, false},                             // the same bytes, not a predecessor
      {"longer.exe", own + own.substr(own.size() - 1), false},
      {"changed.exe", "X" + own.substr(1, own.size() - 2), false},
      {"missing.txt", "", false},
      {"old launcher.exe", own.substr(0, own.size() - 1), true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = box.dir + "\\" + c.name;
    if (!c.bytes.empty()) ASSERT_TRUE(write_file(path, c.bytes));
    Process p;
    box.start(p, "\"" + path + "\"");
    if (c.replaced) {
      // The copy starts the replaced file, which shows the dialog (its last byte is 0).
      EXPECT_EQ(p.wait(), 0u);
      HWND w = wait_window(0, kDialogTitle);
      ASSERT_TRUE(w != 0);
      EXPECT_TRUE(same_bytes(read_file(path), own));
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
      close_dialog(w);
      if (h) WaitForSingleObject(h, 10000), CloseHandle(h);
    } else {
      HWND w = wait_dialog(p);
      ASSERT_TRUE(w != 0);
      bool exists_now = false;
      EXPECT_TRUE(same_bytes(read_file(path, &exists_now), c.bytes));
      EXPECT_EQ(exists_now, !c.bytes.empty());
      close_dialog(w);
      EXPECT_EQ(p.wait(), 0u);
    }
    EXPECT_TRUE(same_bytes(read_file(box.exe), own));
    EXPECT_EQ(box.temp_entries(), std::vector<std::string>());
    DeleteFileA(path.c_str());
  }
}

// The shipped file: ends in 0 (no remembered language), carries the icon and version record.
TEST(Launcher, ShippedFileIconAndVersion) {
  std::string bytes = read_file(g_launcher);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\0');

  DWORD dummy = 0, n = GetFileVersionInfoSizeA(g_launcher.c_str(), &dummy);
  ASSERT_GT(n, 0u);
  std::vector<char> info(n);
  ASSERT_TRUE(GetFileVersionInfoA(g_launcher.c_str(), 0, n, info.data()));
  VS_FIXEDFILEINFO* fixed = 0;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void**)&fixed, &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010004u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010004u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  WORD* tr = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", (void**)&tr, &len));
  char block[64];
  snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\", tr[0], tr[1]);
  const std::pair<const char*, const char*> values[] = {
      {"ProductName", "Korvane Video Search"},  {"FileDescription", "Korvane Video Search"},
      {"InternalName", "Korvane Video Search"}, {"OriginalFilename", "Korvane Video Search"},
      {"ProductVersion", "1.4"},                {"FileVersion", "1.4"},
  };
  for (auto& v : values) {
    char* s = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), (std::string(block) + v.first).c_str(), (void**)&s, &len))
        << v.first;
    EXPECT_STREQ(s, v.second) << v.first;
  }

  HMODULE m = LoadLibraryExA(g_launcher.c_str(), 0, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(m != 0);
  EXPECT_TRUE(FindResourceA(m, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON) != 0);
  FreeLibrary(m);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 5) {
    fprintf(stderr, "usage: launcher_wintest LAUNCHER ENGLISH_BUILD GERMAN_BUILD german|english\n");
    return 2;
  }
  g_german = std::string(argv[4]) == "german";
  g_launcher = win_path(argv[1]);
  g_build_en = win_path(argv[2]);
  g_build_de = win_path(argv[3]);
  return RUN_ALL_TESTS();
}
