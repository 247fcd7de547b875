// The application's start-up, window and exit, driven as a user would under Wine.
#include "app_session.h"
#include <map>

using namespace kvs_test;

namespace {

// One row per helper file the application unpacks: its path under the work folder, then the built
// file it must equal byte for byte. "@LANG@" stands for the build's language, and an empty second
// entry means the test icon. The loops below use all five rows, and index 4 is popup.dll.
const char* const kHelpers[][2] = {
    // file in the work folder, built file it must equal
    {"files\\download\\download.exe", "@LANG@/download.exe"},
    {"files\\download\\icon.ico", ""},
    {"xmlparser.dll", "xmlparser.dll"},
    {"qtxp.exe", "qtxp.exe"},
    {"popup.dll", "@LANG@/popup.dll"},
};

// Gives the bytes a helper must have. For example, i = 4 and lang "de" turn "@LANG@/popup.dll"
// into "de/popup.dll", and that built file is read. A file not built in this tree yields an empty
// string, so the unpacked copy is then expected to be empty too.
std::string expected_helper(int i, const char* lang) {
  std::string rel = kHelpers[i][1];
  if (rel.empty()) return read_file(host_path(KVS_TEST_ICON));
  size_t at = rel.find("@LANG@");
  // 6 is the length of "@LANG@", so only the marker is replaced.
  if (at != std::string::npos) rel.replace(at, 6, lang);
  bool ok = false;
  std::string bytes = read_file(built(rel), &ok);
  return ok ? bytes : std::string();  // not built in this tree: embedded empty
}

}  // namespace

// QTX and QTX1 are occupied beforehand, so the first run must take QTX2 and a second run, started
// while the first still runs, must take QTX3. The file in QTX1 shows whether an earlier run's
// folder is left alone.
TEST(WorkFolder, FirstFreeNameAndHelperFilesByteForByte) {
  std::string temp = fresh_dir("probe");
  ASSERT_TRUE(CreateDirectoryA((temp + "\\QTX").c_str(), 0));
  ASSERT_TRUE(CreateDirectoryA((temp + "\\QTX1").c_str(), 0));
  ASSERT_TRUE(write_file(temp + "\\QTX1\\left.txt", "from an earlier run"));

  AppSession first, second;
  ASSERT_TRUE(first.launch("en", temp));
  std::string work = temp + "\\QTX2\\";
  // 5 is the number of rows in kHelpers.
  for (int i = 0; i < 5; ++i) {
    bool ok = false;
    std::string got = read_file(work + kHelpers[i][0], &ok);
    EXPECT_TRUE(ok) << kHelpers[i][0];
    EXPECT_TRUE(got == expected_helper(i, "en")) << kHelpers[i][0] << " differs from the built file";
  }
  // The equality check above also passes when both sides are empty, so this line requires the
  // unpacked icon to have content.
  EXPECT_NE(read_file(work + "files\\download\\icon.ico").size(), 0u);

  // The second run uses the German build, so its popup.dll must equal the "de" file, not the one
  // the first run unpacked.
  ASSERT_TRUE(second.launch("de", temp));
  EXPECT_TRUE(exists(temp + "\\QTX3\\qtxp.exe"));
  EXPECT_TRUE(read_file(temp + "\\QTX3\\popup.dll") == expected_helper(4, "de"));

  // Each run removes its own work folder on exit, and only that one.
  EXPECT_EQ(first.close(), 0u);
  EXPECT_EQ(second.close(), 0u);
  EXPECT_FALSE(exists(temp + "\\QTX2"));
  EXPECT_FALSE(exists(temp + "\\QTX3"));
  // Folders of other runs stay untouched.
  EXPECT_TRUE(exists(temp + "\\QTX"));
  EXPECT_EQ(read_file(temp + "\\QTX1\\left.txt"), "from an earlier run");
}

// The temp folder does not exist. The program must end by itself with exit code 0 within 20 s and
// must not create the folder.
TEST(WorkFolder, UnusableTempEndsQuietly) {
  std::string temp = fresh_dir("notemp") + "\\missing";
  AppSession app;
  app.start_only("en", temp);
  ASSERT_TRUE(app.proc.started);
  EXPECT_EQ(app.proc.wait(20000), 0u);
  EXPECT_FALSE(exists(temp));
}

// A fresh temp folder leaves the first name, QTX, free. On exit everything the application can
// delete goes, while the read-only file and the folders holding it stay.
TEST(WorkFolder, ExitKeepsOnlyWhatCannotBeDeleted) {
  std::string temp = fresh_dir("exit");
  AppSession app;
  ASSERT_TRUE(app.launch("en", temp));
  std::string work = temp + "\\QTX";
  ASSERT_TRUE(CreateDirectoryA((work + "\\files\\mine").c_str(), 0));
  ASSERT_TRUE(write_file(work + "\\files\\mine\\keep.txt", "read-only"));
  ASSERT_TRUE(SetFileAttributesA((work + "\\files\\mine\\keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(write_file(work + "\\files\\other.txt", "x"));
  EXPECT_EQ(app.close(), 0u);
  EXPECT_EQ(read_file(work + "\\files\\mine\\keep.txt"), "read-only");
  EXPECT_FALSE(exists(work + "\\files\\other.txt"));
  EXPECT_FALSE(exists(work + "\\files\\download"));
  EXPECT_FALSE(exists(work + "\\qtxp.exe"));
  EXPECT_FALSE(exists(work + "\\xmlparser.dll"));
  // Clears the read-only flag so the file can be removed after the test.
  SetFileAttributesA((work + "\\files\\mine\\keep.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// One child control of the main window: its control id and class, its position relative to the
// client area and its size, and its text in the English and German builds. A null text is not
// checked.
struct Expected {
  int id;
  const char* cls;
  int x, y, w, h;
  const char* en;
  const char* de;
  DWORD set;    // style bits that must be on
  DWORD unset;  // style bits that must be off
  bool visible;
};

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kBox = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;

// Rows follow creation order. The rich edit (id 5) exists but is hidden. The Homepage button (id
// 6) is the default push button and is not flat, unlike Search and Clear cache. The group box (id
// 13) frames the six format check boxes, ids 7 to 12.
const Expected kControls[] = {
    {0, "Edit", 3, 5, 404, 20, "", "", kChild | WS_TABSTOP | ES_AUTOHSCROLL, ES_MULTILINE, true},
    {2, "Button", 410, 5, 120, 20, "Search", "Suchen", kChild | WS_TABSTOP | BS_FLAT, BS_DEFPUSHBUTTON, true},
    {1, "SysListView32", 3, 55, 793, 546, 0, 0, kChild | LVS_REPORT, WS_TABSTOP | LVS_SINGLESEL, true},
    {5, "RichEdit20A", 5, 40, 490, 465, "", "", WS_CHILD | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL, WS_VISIBLE, false},
    {3, "Button", 534, 5, 120, 20, "Clear cache", "Cache leeren", kChild | WS_TABSTOP | BS_FLAT, BS_DEFPUSHBUTTON, true},
    {6, "Button", 658, 5, 138, 20, "Homepage", "Homepage", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, BS_FLAT, true},
    {13, "Button", 4, 22, 792, 30, "", "", kChild | BS_GROUPBOX, WS_TABSTOP, true},
    {7, "Button", 41, 30, 80, 20, "Avi", "Avi", kBox, 0, true},
    {8, "Button", 171, 30, 100, 20, "Flash", "Flash", kBox, 0, true},
    {9, "Button", 301, 30, 100, 20, "Mpeg", "Mpeg", kBox, 0, true},
    {10, "Button", 431, 30, 100, 20, "MS-Media", "MS-Media", kBox, 0, true},
    {11, "Button", 561, 30, 100, 20, "Quicktime", "Quicktime", kBox, 0, true},
    {12, "Button", 680, 30, 80, 20, "Real-Media", "Real-Media", kBox, 0, true},
};

// Launches one build and checks the window: its title, an 800×600 client area, a caption with
// system menu and minimize box but no maximize box or sizing frame, no menu bar, and a centred
// position.
void check_window(const char* lang) {
  SCOPED_TRACE(lang);
  bool de = std::string(lang) == "de";
  AppSession app;
  ASSERT_TRUE(app.launch(lang, fresh_dir(lang)));
  HWND w = app.win;
  EXPECT_EQ(text_of(w), " KorvaneVideoSearch v1.4");
  RECT rc;
  GetClientRect(w, &rc);
  EXPECT_EQ(rc.right, 800);
  EXPECT_EQ(rc.bottom, 600);
  LONG style = GetWindowLongA(w, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), (LONG)(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  EXPECT_EQ(GetMenu(w), (HMENU)0);
  RECT wr;
  GetWindowRect(w, &wr);
  int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  // A centred window has left + right equal to the screen width. For example, a 1024-pixel screen
  // with an 808-wide window gives 108 + 916 = 1024. The tolerance of 1 allows for an odd leftover
  // pixel.
  EXPECT_LE(abs((wr.left + wr.right) - sx), 1);
  EXPECT_LE(abs((wr.top + wr.bottom) - sy), 1);

  // Creation order: the children enumerate in it.
  HWND child = GetWindow(w, GW_CHILD);
  // The walk with GW_HWNDNEXT checks ids in sequence, so kControls must list the controls in the
  // order they were created.
  for (const Expected& e : kControls) {
    SCOPED_TRACE(e.id);
    ASSERT_TRUE(child);
    EXPECT_EQ(GetDlgCtrlID(child), e.id);
    HWND c = app.ctl(e.id);
    ASSERT_TRUE(c);
    EXPECT_EQ(class_of(c), e.cls);
    RECT r;
    GetWindowRect(c, &r);
    // Converts the screen rectangle into the main window's client coordinates, the ones kControls
    // holds.
    MapWindowPoints(0, w, (POINT*)&r, 2);
    EXPECT_EQ(r.left, e.x);
    EXPECT_EQ(r.top, e.y);
    EXPECT_EQ(r.right - r.left, e.w);
    EXPECT_EQ(r.bottom - r.top, e.h);
    DWORD s = (DWORD)GetWindowLongA(c, GWL_STYLE);
    EXPECT_EQ(s & e.set, e.set);
    EXPECT_EQ(s & e.unset, 0u);
    EXPECT_EQ(IsWindowVisible(c) != 0, e.visible);
    if (e.en) EXPECT_EQ(control_text(c), de ? e.de : e.en);
    // All six format boxes start checked.
    if (e.id >= 7 && e.id <= 12) EXPECT_EQ(SendMessageA(c, BM_GETCHECK, 0, 0), BST_CHECKED);
    if (e.id == 0 || e.id == 5 || e.id == 1)
      EXPECT_TRUE(GetWindowLongA(c, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    child = GetWindow(child, GW_HWNDNEXT);
  }
  // The search edit box holds the focus at start.
  EXPECT_EQ(focus_of(w), app.ctl(0));

  // The list: Name and Type, 360 and 353 wide, no rows (the download folder is not one).
  HWND list = app.ctl(1);
  // The header's item count is the list's column count.
  HWND header = (HWND)SendMessageA(list, LVM_GETHEADER, 0, 0);
  EXPECT_EQ(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 0, 0), 360);
  EXPECT_EQ(SendMessageA(list, LVM_GETCOLUMNWIDTH, 1, 0), 353);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
  EXPECT_EQ(app.close(), 0u);
}

}  // namespace

TEST(MainWindow, EnglishBuild) { check_window("en"); }
TEST(MainWindow, GermanBuildTextsAreWindows1252) { check_window("de"); }

// Tab from the edit box visits 2, 3, 6 and 7 to 12, then wraps to 0. The list has no WS_TABSTOP
// and the rich edit is hidden, so neither is visited.
TEST(MainWindow, TabFollowsCreationOrderAndEnterOnFormatBoxDoesNothing) {
  std::string temp = fresh_dir("tab");
  AppSession app;
  ASSERT_TRUE(app.launch("en", temp));
  ASSERT_TRUE(begin_input(app.win)) << input_state();
  const int order[] = {2, 3, 6, 7, 8, 9, 10, 11, 12, 0};
  for (int id : order) {
    key(VK_TAB);
    EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(id); }, 3000)) << id << ", " << input_state();
  }
  // Shift+Tab goes back.
  key(VK_SHIFT, true);
  key(VK_TAB);
  // Releases Shift with its own key-up event so later keys arrive unshifted.
  INPUT up = {};
  up.type = INPUT_KEYBOARD;
  up.ki.wVk = VK_SHIFT;
  up.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &up, sizeof up);
  // From the edit box, Shift+Tab goes back to the last format box, id 12.
  EXPECT_TRUE(wait_until([&] { return focus_of(app.win) == app.ctl(12); }, 3000));

  // Enter on a format box neither searches nor toggles it.
  hold_key(VK_RETURN, 300);
  Sleep(300);
  EXPECT_FALSE(exists(temp + "\\QTX\\searchresults.xml"));
  EXPECT_EQ(SendMessageA(app.ctl(12), BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(focus_of(app.win), app.ctl(12));
  // The space bar toggles it, as a check box does.
  key(VK_SPACE);
  EXPECT_TRUE(wait_until([&] { return SendMessageA(app.ctl(12), BM_GETCHECK, 0, 0) == BST_UNCHECKED; }, 3000));
  EXPECT_EQ(app.close(), 0u);
}

// Four files written into the watched folder appear as rows, sorted without regard to case. The
// extensionless "c" is listed too.
TEST(ResultList, PlainFilesSortedByNameAndKeptCurrent) {
  AppSession app;
  ASSERT_TRUE(app.launch("en", fresh_dir("list")));
  std::string files = app.temp + "QTX\\files\\";
  HWND list = app.ctl(1);
  auto names = [&] {
    std::vector<std::string> n;
    for (auto& r : list_rows(list, 2)) n.push_back(r[0]);
    return n;
  };
  for (const char* f : {"b.avi", "A.flv", "c", "B2.wmv"}) ASSERT_TRUE(write_file(files + f, "x"));
  const std::vector<std::string> sorted = {"A.flv", "b.avi", "B2.wmv", "c"};
  ASSERT_TRUE(wait_until([&] { return names() == sorted; }, 10000)) << ::testing::PrintToString(names());
  // The type column is filled for every row, including the extensionless "c".
  for (auto& r : list_rows(list, 2)) EXPECT_FALSE(r[1].empty()) << r[0];
  // A folder is never a row, but its creation re-reads the list (the selection goes).
  RECT hr;
  GetWindowRect((HWND)SendMessageA(list, LVM_GETHEADER, 0, 0), &hr);
  ASSERT_TRUE(begin_input(app.win)) << input_state();
  // Clicks just below the header, on the first row, to select it.
  click_at(hr.left + 40, hr.bottom + 8);
  ASSERT_TRUE(wait_until([&] { return SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0) == 1; }, 5000));
  ASSERT_TRUE(CreateDirectoryA((files + "sub").c_str(), 0));
  ASSERT_TRUE(write_file(files + "sub\\inner.avi", "x"));
  // Creating a folder re-reads the list, which drops the selection, while the names stay the same.
  EXPECT_TRUE(wait_until([&] { return SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0) == 0; }, 10000));
  EXPECT_EQ(names(), sorted);
  // Deleting a file removes its row.
  ASSERT_TRUE(DeleteFileA((files + "b.avi").c_str()));
  EXPECT_TRUE(wait_until([&] { return names() == std::vector<std::string>{"A.flv", "B2.wmv", "c"}; }, 10000));
  EXPECT_EQ(app.close(), 0u);
}

// Many rows, written at once, come in the order of a case-blind comparison of their names
// (blanks, hyphens, digits, accented letters), each with the shell's type of its extension:
// the same type for every file of one extension.
TEST(ResultList, ManyRowsInCaseBlindOrderWithTheirTypes) {
  AppSession app;
  ASSERT_TRUE(app.launch("en", fresh_dir("order")));
  std::string files = app.temp + "QTX\\files\\";
  std::vector<std::string> want = {"co-op.mov", "coop.MPEG", "co op.rm", "a_b.avi", "\xe4pfel.avi",
                                   "Apfel.flv", "10.wmv", "9.wmv", "Zebra.avi", "zeb.avi"};
  // 7 and 300 share no factor, so i*7 % 300 yields each number 0 to 299 exactly once, in a
  // scrambled order. For example, i = 43 gives 301 % 300 = 1.
  for (int i = 0; i < 300; ++i) want.push_back("clip " + std::to_string(i * 7 % 300) + ".mpeg");
  for (const std::string& f : want) ASSERT_TRUE(write_file(files + f, "x"));
  // The expected order comes from lstrcmpiA, the case-blind comparison the rows are held to.
  std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return lstrcmpiA(a.c_str(), b.c_str()) < 0;
  });
  HWND list = app.ctl(1);
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(wait_until([&] {
    rows = list_rows(list, 2);
    return rows.size() == want.size();
  }, 20000)) << rows.size();
  // The first row of each extension sets the expected type. Extensions are kept as written, so
  // ".MPEG" and ".mpeg" are separate keys.
  std::map<std::string, std::string> type_of;  // by extension as written: the shell's words
                                               // for an unknown one repeat it
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i][0], want[i]) << "row " << i;
    // Every name written here contains a dot, so rfind always finds one.
    std::string ext = rows[i][0].substr(rows[i][0].rfind('.'));
    EXPECT_FALSE(rows[i][1].empty()) << rows[i][0];
    if (!type_of.count(ext)) type_of[ext] = rows[i][1];
    EXPECT_EQ(rows[i][1], type_of[ext]) << rows[i][0];
  }
  EXPECT_EQ(app.close(), 0u);
}

namespace {

// Layout shared with the probe library. The struct fits within the 4096-byte block allocated in
// the other process.
struct MenuProbe {  // as in menu_probe.cpp
  HMENU menu;
  int count;
  char items[1016];
};

// The items of a menu of process `pid` ("<command>=<text>\n" each), read by the probe library
// loaded into that process; count -1 when that failed.
MenuProbe probe_menu(DWORD pid, HMENU menu) {
  // The count starts at -1 and stays there if any step below fails.
  MenuProbe out = {menu, -1, {}};
  std::string dll = host_path(KVS_TEST_MENU_PROBE);
  // Loaded here only to learn the probe's offset from the library's base.
  HMODULE local = LoadLibraryA(dll.c_str());
  HANDLE proc = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  // This block holds first the library's path, then the MenuProbe that goes in and comes back.
  char* remote = proc ? (char*)VirtualAllocEx(proc, 0, 4096, MEM_COMMIT, PAGE_READWRITE) : 0;
  // Both run from a thread started in the other process: first loading the library (its
  // handle comes back as the thread's exit code), then its probe at the same offset there.
  auto run = [&](void* fn, void* arg) {
    DWORD code = 0;
    HANDLE t = CreateRemoteThread(proc, 0, 0, (LPTHREAD_START_ROUTINE)fn, arg, 0, 0);
    if (!t) return code;
    WaitForSingleObject(t, 10000);
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    return code;
  };
  if (local && remote && WriteProcessMemory(proc, remote, dll.c_str(), dll.size() + 1, 0)) {
    void* load = (void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "LoadLibraryA");
    // The thread's exit code is the library's base in the other process, and 0 if loading failed.
    char* base = (char*)(DWORD_PTR)run(load, remote);
    char* fn = (char*)(void*)GetProcAddress(local, "kvs_probe_menu");
    if (base && fn && WriteProcessMemory(proc, remote, &out, sizeof out, 0)) {
      // The probe lies at the same offset from the base in both processes. For example, a local
      // base of 0x10000000 with the probe at 0x10001230 gives offset 0x1230, which is added to the
      // remote base.
      run(base + (fn - (char*)local), remote);
      // Reads back the count and items the probe wrote.
      ReadProcessMemory(proc, remote, &out, sizeof out, 0);
    }
  }
  // Frees the remote block, the process handle and the local library, each only if it was
  // obtained.
  if (remote) VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  if (proc) CloseHandle(proc);
  if (local) FreeLibrary(local);
  return out;
}

// A right click on a row opens the result menu at the pointer; its three items read back in the
// build's language, and Escape closes it. A right click with no row selected opens nothing.
void check_result_menu(const char* lang, const char* const (&items)[3]) {
  SCOPED_TRACE(lang);
  AppSession app;
  ASSERT_TRUE(app.launch(lang, fresh_dir(lang)));
  HWND list = app.ctl(1);
  ASSERT_TRUE(write_file(app.temp + "QTX\\files\\clip.mpg", "x"));
  ASSERT_TRUE(wait_until([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 1; }, 10000));
  ASSERT_TRUE(begin_input(app.win)) << input_state();

  RECT row = list_row_rect(list, 0);
  // A right click below the only row hits no item, so no menu may appear within 1 s.
  click_at(row.left + 40, row.bottom + 40, true);  // below the row: nothing selected
  EXPECT_FALSE(wait_popup_menu(1000));

  POINT at = {row.left + 40, (row.top + row.bottom) / 2};
  click_at(at.x, at.y, true);
  HWND m = wait_popup_menu();
  ASSERT_TRUE(m) << "no result menu";
  RECT mr;
  GetWindowRect(m, &mr);
  // The menu's top-left corner lies within 1 pixel of the clicked point minus one.
  EXPECT_LE(abs(mr.left - (at.x - 1)), 1);
  EXPECT_LE(abs(mr.top - (at.y - 1)), 1);
  HMENU menu = (HMENU)SendMessageA(m, MN_GETHMENU, 0, 0);
  ASSERT_TRUE(menu);
  MenuProbe got = probe_menu(app.proc.pi.dwProcessId, menu);
  EXPECT_EQ(got.count, 3);
  std::string want;
  // The items' command ids are 1 to 3, so the English build expects
  // "1=Open\n2=Download\n3=Preview\n".
  for (int i = 0; i < 3; ++i) want += std::to_string(i + 1) + "=" + items[i] + "\n";
  EXPECT_EQ(std::string(got.items), want);
  key(VK_ESCAPE);
  EXPECT_TRUE(wait_until([] { return !wait_popup_menu(0); }, 5000));
  // Escape leaves the row selected.
  EXPECT_EQ(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(app.close(), 0u);
}

}  // namespace

TEST(ResultMenu, EnglishItems) {
  const char* const items[3] = {"Open", "Download", "Preview"};
  check_result_menu("en", items);
}
TEST(ResultMenu, GermanItemsAreWindows1252) {
  // The literal is split after the escape so that the following "ff" is not read as more hex
  // digits of it.
  const char* const items[3] = {"\xd6" "ffnen", "Speichern", "Vorschau"};
  check_result_menu("de", items);
}

// Both builds carry icon group 1 with three 256-colour images of 32, 64 and 16 pixels, and a
// version record for 1.4.
TEST(Executable, IconAndVersionRecord) {
  for (const char* lang : {"en", "de"}) {
    SCOPED_TRACE(lang);
    std::string exe = built(std::string(lang) + "/search.exe");
    HMODULE m = LoadLibraryExA(exe.c_str(), 0, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(m);
    HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(1), (LPCSTR)RT_GROUP_ICON);
    ASSERT_TRUE(r);
    const BYTE* dir = (const BYTE*)LockResource(LoadResource(m, r));
    // The group icon directory holds the image count at byte 4, and its 14-byte entries start at
    // byte 6.
    ASSERT_EQ(*(const WORD*)(dir + 4), 3);  // three images
    const int sizes[] = {32, 64, 16};
    for (int i = 0; i < 3; ++i) {
      const BYTE* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
      EXPECT_EQ(e[0], sizes[i]);
      // Byte 6 of each entry is the bit count, and 8 bits means 256 colours.
      EXPECT_EQ(*(const WORD*)(e + 6), 8);  // 256 colours
    }
    FreeLibrary(m);

    DWORD dummy, size = GetFileVersionInfoSizeA(exe.c_str(), &dummy);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(exe.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed;
    UINT len;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", (void**)&fixed, &len));
    // The high word is the major version and the low word the minor, so 0x00010004 is 1.4.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010004u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010004u);
    struct { const char* key; const char* value; } fields[] = {
        {"FileVersion", "1.4"}, {"ProductVersion", "1.4"},
        {"ProductName", "Korvane Video Search"}, {"FileDescription", "Korvane Video Search"},
        {"InternalName", "Korvane Video Search"}, {"OriginalFilename", "Korvane Video Search"},
    };
    for (auto& f : fields) {
      char* v;
      // 040904E4 selects US English (0409) with code page 1252 (04E4).
      std::string q = std::string("\\StringFileInfo\\040904E4\\") + f.key;
      ASSERT_TRUE(VerQueryValueA(info.data(), q.c_str(), (void**)&v, &len)) << f.key;
      EXPECT_STREQ(v, f.value) << f.key;
    }
  }
}
