// download.exe: opens a hit's video address with the default handler (last argument "-d"),
// or asks for a target file for each named result file in turn and downloads the video
// while a tray icon says what is being fetched. Silent on every failure; exit code 0.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <urlmon.h>
#include <stdlib.h>
#include <string.h>
#include "download_rules.h"
#include "web_address.h"
#include "whole_fetch.h"
#include "winutil.h"

#ifdef KVS_LANG_DE
static const DlStrings& kText = kDlGerman;
#else
static const DlStrings& kText = kDlEnglish;
#endif

static const char kOwnerClass[] = "KvsDownloadOwner";
static const char kOwnerTitle[] = " ";
static const int kOwnerClientSize = 20;
static const char kIconFile[] = "download\\icon.ico";
static const UINT kTrayId = 1;
static const UINT kTrayCallback = WM_APP + 1;  // registered, never handled
static const DWORD kNameBufferSize = 10000;

// The first line of a result file (malloc'd), or 0 when the file cannot be opened.
static char* read_first_line(const char* name) {
  HANDLE f = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
  if (f == INVALID_HANDLE_VALUE) return 0;
  size_t len = 0, room = 512;
  char* line = (char*)malloc(room);
  for (;;) {
    if (!line) break;
    DWORD got = 0;
    if (!ReadFile(f, line + len, DWORD(room - len - 1), &got, 0) || got == 0) break;
    size_t end = dl_line_length(line + len, got);
    len += end;
    if (end < got) break;
    if (room - len - 1 < 256) {
      char* bigger = (char*)realloc(line, room * 2);
      if (!bigger) break;
      line = bigger;
      room *= 2;
    }
  }
  CloseHandle(f);
  if (line) line[len] = 0;
  return line;
}

// Open mode: only web addresses reach the shell, so an address that names a local program
// or a share is never started.
static bool open_first(const char* name) {
  char* address = read_first_line(name);
  if (!address) return false;
  if (kvs_is_web_address(address)) kvs_shell_open(address);
  free(address);
  return true;
}

static HWND create_owner() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = GetModuleHandleA(0);
  wc.lpszClassName = kOwnerClass;
  RegisterClassA(&wc);
  RECT r = {0, 0, kOwnerClientSize, kOwnerClientSize};
  AdjustWindowRect(&r, WS_CAPTION, FALSE);
  return CreateWindowA(kOwnerClass, kOwnerTitle, WS_CAPTION, 0, 0, r.right - r.left,
                       r.bottom - r.top, 0, 0, wc.hInstance, 0);
}

static void tray(DWORD what, HWND owner, HICON icon, const char* arg) {
  NOTIFYICONDATAA nid = {};
  nid.cbSize = NOTIFYICONDATAA_V1_SIZE;  // tooltip room of 64 bytes
  nid.hWnd = owner;
  nid.uID = kTrayId;
  if (what == NIM_ADD) {
    nid.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
    nid.uCallbackMessage = kTrayCallback;
    nid.hIcon = icon;
    dl_tooltip(kText, arg, nid.szTip);
  }
  Shell_NotifyIconA(what, &nid);
}

static void download_one(const char* arg, HWND owner, HICON icon, char* chosen) {
  char* address = read_first_line(arg);
  if (!address) return;
  // Only web addresses are fetched: skipped like a missing result file, before any dialog.
  if (!kvs_is_web_address(address)) {
    free(address);
    return;
  }
  size_t ext_len;
  const char* ext = dl_extension(arg, &ext_len);
  size_t arg_len = strlen(arg);
  char* filter = (char*)malloc(dl_filter_size(ext_len));
  char* folder = (char*)malloc(arg_len + 1);
  if (filter && folder) {
    dl_filter(ext, ext_len, kText, filter);
    bool has_folder = dl_dialog_place(arg, folder, chosen, kNameBufferSize);

    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = kNameBufferSize;
    ofn.lpstrInitialDir = has_folder ? folder : 0;
    ofn.lpstrTitle = kText.dialog_title;
    // Later arguments are resolved against the current directory: the dialog must keep it.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetSaveFileNameA(&ofn) && chosen[0]) {
      char* target = (char*)malloc(strlen(chosen) + ext_len + 2);
      if (target) {
        dl_target(chosen, ext, ext_len, target);
        bool shown = owner && icon;
        if (shown) tray(NIM_ADD, owner, icon, arg);
        kvs_fetch_whole(address, target);
        if (shown) tray(NIM_DELETE, owner, icon, arg);
        free(target);
      }
    }
  }
  free(folder);
  free(filter);
  free(address);
}

int main() {
  const char* line = GetCommandLineA();
  size_t len = strlen(line);
  char* buf = (char*)malloc(len + 1);
  char** argv = (char**)malloc(dl_max_args(len) * sizeof(char*));
  if (!buf || !argv) return 0;
  memcpy(buf, line, len + 1);
  int argc = dl_split_args(buf, argv);
  if (argc == 0) return 0;

  if (dl_is_open_switch(argv[argc - 1]) && open_first(argv[0])) return 0;

  HWND owner = create_owner();
  HICON icon = (HICON)LoadImageA(0, kIconFile, IMAGE_ICON, 0, 0, LR_LOADFROMFILE);
  char* chosen = (char*)malloc(kNameBufferSize);
  if (chosen)
    for (int i = 0; i < argc; ++i) download_one(argv[i], owner, icon, chosen);
  free(chosen);
  if (owner) DestroyWindow(owner);
  if (icon) DestroyIcon(icon);
  return 0;
}
