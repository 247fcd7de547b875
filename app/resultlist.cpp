// The result list: the plain files of the files folder as rows, with the shell's small icons
// and type names, kept current by a watcher thread.
#include "app.h"
#include "phase.h"
#include "winutil.h"
#include <commctrl.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include "text.h"

namespace {

HWND g_list;
bool g_icons_set;  // the shell's small icons, given to the list with its first row
HANDLE g_watch_thread;
HANDLE g_watch_stop;
volatile LONG g_reread_pending;

enum { kColName, kColSize, kColType, kColModified };
const int kNameWidth = 360, kTypeWidth = 353, kInitialWidth = 100;

// The shell's own column titles, so the header reads in the system's language. The first id
// is the one Windows' shell uses, the second the one of Wine's shell. Only its strings are
// needed at start-up: `shell` is the library mapped as data, which starts nothing.
void shell_word(HMODULE shell, const int ids[2], const char* fallback, char* out, int size) {
  for (int i = 0; i < 2 && shell; ++i)
    if (LoadStringA(shell, ids[i], out, size) > 0) return;
  lstrcpynA(out, fallback, size);
}

void add_column(HMODULE shell, int index, const int ids[2], const char* fallback) {
  char title[64];
  shell_word(shell, ids, fallback, title, sizeof title);
  LVCOLUMNA col = {};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  col.cx = kInitialWidth;
  col.pszText = title;
  col.iSubItem = index;
  SendMessageA(g_list, LVM_INSERTCOLUMNA, index, (LPARAM)&col);
}

DWORD WINAPI watch_files(void* arg) {
  HANDLE change = (HANDLE)arg;
  HANDLE waits[2] = {g_watch_stop, change};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    // Armed again before the request goes out: a change made while a re-read already lists
    // the folder then signals anew instead of falling into the gap and never showing.
    bool armed = FindNextChangeNotification(change) != 0;
    // One outstanding request is enough: the re-read shows every change made before it runs.
    if (!InterlockedExchange(&g_reread_pending, 1)) PostMessageA(g_main, kMsgReread, 0, 0);
    if (!armed) break;
  }
  FindCloseChangeNotification(change);
  return 0;
}

}  // namespace

HWND CreateResultList(HWND parent, HINSTANCE inst, int x, int y, int w, int h) {
  // The system image list is shared by every program: the list must not destroy it.
  g_list = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                           WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHAREIMAGELISTS,
                           x, y, w, h, parent, (HMENU)(INT_PTR)kResultList, inst, 0);
  if (!g_list) return 0;
  SendMessageA(g_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);

  // The shell's file list starts with its four detail columns; only Name and Type are kept.
  static const int kName[2] = {8976, 7}, kSize[2] = {8977, 8}, kType[2] = {8978, 9},
                   kModified[2] = {8979, 10};
  HMODULE shell = GetModuleHandleA("shell32.dll");
  HMODULE shell_data = shell ? 0 : LoadLibraryExA("shell32.dll", 0, LOAD_LIBRARY_AS_DATAFILE);
  if (!shell) shell = shell_data;
  add_column(shell, kColName, kName, "Name");
  add_column(shell, kColSize, kSize, "Size");
  add_column(shell, kColType, kType, "Type");
  add_column(shell, kColModified, kModified, "Modified");
  if (shell_data) FreeLibrary(shell_data);
  SendMessageA(g_list, LVM_DELETECOLUMN, kColModified, 0);
  SendMessageA(g_list, LVM_DELETECOLUMN, kColSize, 0);
  // Watch first, then read: a file that arrives in between is then seen twice, never missed.
  StartFolderWatch();
  RereadResultList();
  return g_list;
}

void SetResultColumnWidths() {
  SendMessageA(g_list, LVM_SETCOLUMNWIDTH, 0, kNameWidth);
  SendMessageA(g_list, LVM_SETCOLUMNWIDTH, 1, kTypeWidth);
}

namespace {

// What the shell says about a file by its name alone: its small icon and its type name. That
// depends on the extension only, except where the extension's icon is the file's own ("%1":
// programs, icons), which the shell reads from the file itself.
struct FileKind {
  char ext[16];  // with its dot; "" for a name without one
  int icon;
  char type[80];
};

bool icon_from_file(const char* ext) {
  char cls[MAX_PATH], key[MAX_PATH + 16], icon[MAX_PATH];
  LONG n = sizeof cls;
  if (!*ext || RegQueryValueA(HKEY_CLASSES_ROOT, ext, cls, &n) != ERROR_SUCCESS || !cls[0])
    return false;
  snprintf(key, sizeof key, "%s\\DefaultIcon", cls);
  n = sizeof icon;
  return RegQueryValueA(HKEY_CLASSES_ROOT, key, icon, &n) == ERROR_SUCCESS && strstr(icon, "%1");
}

typedef DWORD_PTR(WINAPI* FileInfoFn)(LPCSTR, DWORD, SHFILEINFOA*, UINT, UINT);

// The shell is loaded for the first row, not with the program.
FileInfoFn file_info() {
  static FileInfoFn fn;
  static bool tried;
  if (!tried) {
    tried = true;
    HMODULE shell = kvs_shell32();
    fn = shell ? (FileInfoFn)(void*)GetProcAddress(shell, "SHGetFileInfoA") : 0;
  }
  return fn;
}

void ask_shell(const char* path, FileKind& k) {
  SHFILEINFOA sfi = {};
  FileInfoFn fn = file_info();
  // By name alone: reading each file for its icon made a re-read of 50 rows ten times
  // slower, and result files are never programs with icons of their own.
  HIMAGELIST icons = fn ? (HIMAGELIST)fn(path, FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
                                         SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX |
                                             SHGFI_SMALLICON | SHGFI_TYPENAME)
                        : 0;
  if (icons && !g_icons_set) {
    SendMessageA(g_list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)icons);
    g_icons_set = true;
  }
  k.icon = sfi.iIcon;
  lstrcpynA(k.type, sfi.szTypeName, sizeof k.type);
}

// The kinds met in one re-read: a re-read of thousands of result files asks the shell once per
// extension instead of once per file.
class KindCache {
 public:
  const FileKind& of(const char* path, const char* name) {
    const char* dot = strrchr(name, '.');
    const char* ext = dot ? dot : "";
    size_t len = strlen(ext);
    if (len < sizeof one_.ext) {
      for (int i = 0; i < count_; ++i)
        if (!strcmp(kinds_[i].ext, ext)) return kinds_[i];
      if (count_ < kMaxKinds && !icon_from_file(ext)) {
        FileKind& k = kinds_[count_++];
        memcpy(k.ext, ext, len + 1);
        ask_shell(path, k);
        return k;
      }
    }
    ask_shell(path, one_);
    return one_;
  }

 private:
  static const int kMaxKinds = 32;
  FileKind kinds_[kMaxKinds];
  FileKind one_;
  int count_ = 0;
};

// One file of a re-read: its sort key and its name in the re-read's text, its kind.
struct Row {
  size_t key, key_len, name;
  FileKind kind;
};

bool row_before(const Row& a, const Row& b, const char* text) {
  size_t n = a.key_len < b.key_len ? a.key_len : b.key_len;
  int c = memcmp(text + a.key, text + b.key, n);
  if (c) return c < 0;
  if (a.key_len != b.key_len) return a.key_len < b.key_len;
  return strcmp(text + a.name, text + b.name) < 0;
}

// The rows of the files folder, sorted by name with letter case ignored. The list would sort
// them itself, but it finds each row's place by comparing with every row before it, which
// made a re-read of 2 000 rows take over a second; a sort key per name, compared as bytes,
// gives the order of a case-blind comparison at a fraction of the cost.
class FolderRows {
 public:
  ~FolderRows() { free(rows_); }

  void read(const char* folder) {
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s\\*.*", folder);
    KindCache kinds;
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(path, &fd);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      snprintf(path, sizeof path, "%s\\%s", folder, fd.cFileName);
      add(fd.cFileName, kinds.of(path, fd.cFileName));
    } while (FindNextFileA(find, &fd));
    FindClose(find);
    std::sort(rows_, rows_ + count_,
              [this](const Row& a, const Row& b) { return row_before(a, b, text_.p); });
  }

  int count() const { return count_; }
  const Row& row(int i) const { return rows_[i]; }
  char* name(const Row& r) const { return text_.p + r.name; }

 private:
  void add(const char* name, const FileKind& kind) {
    if (count_ == cap_) {
      int cap = cap_ ? cap_ * 2 : 256;
      Row* rows = (Row*)realloc(rows_, cap * sizeof(Row));
      if (!rows) return;
      rows_ = rows;
      cap_ = cap;
    }
    Row& r = rows_[count_];
    r.kind = kind;
    r.key = text_.n;
    char key[MAX_PATH * 4];
    int n = LCMapStringA(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE, name, -1, key,
                         sizeof key);
    r.key_len = n > 0 ? (size_t)n : 0;
    r.name = r.key + r.key_len;
    if (!text_.append(key, r.key_len) || !text_.append(name, strlen(name) + 1)) return;
    ++count_;
  }

  KvsText text_;
  Row* rows_ = nullptr;
  int count_ = 0, cap_ = 0;
};

}  // namespace

void RereadResultList() {
  KVS_PHASE("re-read");
  InterlockedExchange(&g_reread_pending, 0);
  SendMessageA(g_list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(g_list, LVM_DELETEALLITEMS, 0, 0);
  FolderRows files;
  files.read(g_files);
  KVS_PHASE("re-read listed", files.count());
  SendMessageA(g_list, LVM_SETITEMCOUNT, files.count(), 0);
  int rows = 0;
  for (int i = 0; i < files.count(); ++i) {
    const Row& r = files.row(i);
    LVITEMA item = {};
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = rows;
    item.pszText = files.name(r);
    item.iImage = r.kind.icon;
    int row = (int)SendMessageA(g_list, LVM_INSERTITEMA, 0, (LPARAM)&item);
    if (row < 0) continue;
    ++rows;
    LVITEMA type = {};
    type.iSubItem = 1;
    type.pszText = (char*)r.kind.type;
    SendMessageA(g_list, LVM_SETITEMTEXTA, row, (LPARAM)&type);
  }
  SendMessageA(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, 0, TRUE);
  KVS_PHASE("re-read done", rows);
}

int SelectedRowCount() { return (int)SendMessageA(g_list, LVM_GETSELECTEDCOUNT, 0, 0); }

void StartFolderWatch() {
  HANDLE change = FindFirstChangeNotificationA(
      g_files, FALSE,
      FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
  if (change == INVALID_HANDLE_VALUE) return;
  g_watch_stop = CreateEventA(0, TRUE, FALSE, 0);
  g_watch_thread = g_watch_stop ? CreateThread(0, 0, watch_files, change, 0, 0) : 0;
  if (!g_watch_thread) FindCloseChangeNotification(change);
}

void StopFolderWatch() {
  if (!g_watch_thread) return;
  SetEvent(g_watch_stop);
  WaitForSingleObject(g_watch_thread, INFINITE);
  CloseHandle(g_watch_thread);
  CloseHandle(g_watch_stop);
  g_watch_thread = 0;
}
