// The result list: the plain files of the files folder as rows, with the shell's small icons
// and type names, kept current by a watcher thread.
#include "app.h"
#include "phase.h"
#include <commctrl.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

namespace {

HWND g_list;
HANDLE g_watch_thread;
HANDLE g_watch_stop;
volatile LONG g_reread_pending;

enum { kColName, kColSize, kColType, kColModified };
const int kNameWidth = 360, kTypeWidth = 353, kInitialWidth = 100;

// The shell's own column titles, so the header reads in the system's language. The first id
// is the one Windows' shell uses, the second the one of Wine's shell.
void shell_word(const int ids[2], const char* fallback, char* out, int size) {
  HMODULE shell = GetModuleHandleA("shell32.dll");
  for (int i = 0; i < 2 && shell; ++i)
    if (LoadStringA(shell, ids[i], out, size) > 0) return;
  lstrcpynA(out, fallback, size);
}

void add_column(int index, const int ids[2], const char* fallback) {
  char title[64];
  shell_word(ids, fallback, title, sizeof title);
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
    // One outstanding request is enough: the re-read shows every change made before it runs.
    if (!InterlockedExchange(&g_reread_pending, 1)) PostMessageA(g_main, kMsgReread, 0, 0);
    if (!FindNextChangeNotification(change)) break;
  }
  FindCloseChangeNotification(change);
  return 0;
}

}  // namespace

HWND CreateResultList(HWND parent, HINSTANCE inst, int x, int y, int w, int h) {
  // The system image list is shared by every program: the list must not destroy it.
  g_list = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                           WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SORTASCENDING |
                               LVS_SHAREIMAGELISTS,
                           x, y, w, h, parent, (HMENU)(INT_PTR)kResultList, inst, 0);
  if (!g_list) return 0;
  SendMessageA(g_list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  SHFILEINFOA sfi;
  HIMAGELIST icons = (HIMAGELIST)SHGetFileInfoA(
      "x", FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
      SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  if (icons) SendMessageA(g_list, LVM_SETIMAGELIST, LVSIL_SMALL, (LPARAM)icons);

  // The shell's file list starts with its four detail columns; only Name and Type are kept.
  static const int kName[2] = {8976, 7}, kSize[2] = {8977, 8}, kType[2] = {8978, 9},
                   kModified[2] = {8979, 10};
  add_column(kColName, kName, "Name");
  add_column(kColSize, kSize, "Size");
  add_column(kColType, kType, "Type");
  add_column(kColModified, kModified, "Modified");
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

void RereadResultList() {
  KVS_PHASE("re-read");
  InterlockedExchange(&g_reread_pending, 0);
  SendMessageA(g_list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(g_list, LVM_DELETEALLITEMS, 0, 0);
  char path[MAX_PATH * 2];
  snprintf(path, sizeof path, "%s\\*.*", g_files);
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA(path, &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      snprintf(path, sizeof path, "%s\\%s", g_files, fd.cFileName);
      SHFILEINFOA sfi = {};
      // By name alone: reading each file for its icon made a re-read of 50 rows ten times
      // slower, and result files are never programs with icons of their own.
      SHGetFileInfoA(path, FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
                     SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME);
      LVITEMA item = {};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = 0x7fffffff;  // the list sorts by name itself
      item.pszText = fd.cFileName;
      item.iImage = sfi.iIcon;
      int row = (int)SendMessageA(g_list, LVM_INSERTITEMA, 0, (LPARAM)&item);
      if (row < 0) continue;
      LVITEMA type = {};
      type.iSubItem = 1;
      type.pszText = sfi.szTypeName;
      SendMessageA(g_list, LVM_SETITEMTEXTA, row, (LPARAM)&type);
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  SendMessageA(g_list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(g_list, 0, TRUE);
  KVS_PHASE("re-read done", (int)SendMessageA(g_list, LVM_GETITEMCOUNT, 0, 0));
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
