// The actions on result rows and the buttons beside Search. All run on the window's thread;
// only a preview keeps it, and the preview's own wait repaints the window meanwhile.
#include "phase.h"
#include "actions.h"
#include "app.h"
#include "result_rules.h"
#include "web_address.h"
#include "winutil.h"
#include <commctrl.h>
#include <stdio.h>

#ifndef KVS_HOMEPAGE
#error "KVS_HOMEPAGE is a build setting"
#endif

namespace {

KvsText g_arguments;  // empty between actions
int g_selected_count;  // Open only; zero between actions

// The Name text of a row (empty when the row is gone).
void row_name(int row, char* out, int size) {
  LVITEMA item = {};
  item.iSubItem = 0;
  item.pszText = out;
  item.cchTextMax = size;
  out[0] = 0;
  SendMessageA(control(kResultList), LVM_GETITEMTEXTA, row, (LPARAM)&item);
}

bool row_selected(int row) {
  return SendMessageA(control(kResultList), LVM_GETITEMSTATE, row, LVIS_SELECTED) & LVIS_SELECTED;
}

int row_count() { return (int)SendMessageA(control(kResultList), LVM_GETITEMCOUNT, 0, 0); }

void SelectionArguments() {
  char name[MAX_PATH];
  for (int row = 0, n = row_count(); row < n; ++row) {
    if (!row_selected(row)) continue;
    row_name(row, name, sizeof name);
    kvs_append_argument(g_arguments, name);
  }
}

// Detached and hidden in the files folder, where the helper finds the result files by name and
// its icon as download\icon.ico. Nothing is waited for and no handle is kept.
void StartDownloadHelper(const char* params) {
  char program[MAX_PATH];
  snprintf(program, sizeof program, "%s\\download.exe", g_download);
  KvsStart s = {program, params, g_files, SW_HIDE, false, true};
  kvs_start(s);
}

// Line `index` of the result file of a row. A file that vanished is created empty, as the
// helper programs expect to find every listed file.
void ReadResultLine(const char* name, int index, KvsText& line) {
  char path[MAX_PATH * 2];
  snprintf(path, sizeof path, "%s\\%s", g_files, name);
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, 0, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  // Two addresses are all a result file holds; a larger one is not ours, its start suffices.
  static char data[64 * 1024];
  DWORD got = 0;
  ReadFile(h, data, sizeof data, &got, 0);
  CloseHandle(h);
  kvs_result_line(data, got, index, line);
}

// Addresses from result files came from the network: only a web address goes to the shell,
// never a path or another scheme that could start a program.
void OpenAddress(const char* address) {
  if (kvs_is_web_address(address)) kvs_shell_open(address);
}

typedef int(__stdcall* PopUpFn)(char* address, char* folder);

void CallPopUp(char* address) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\popup.dll", g_work);
  HMODULE lib = LoadLibraryA(path);
  if (!lib) return;
  PopUpFn popup = (PopUpFn)(void*)GetProcAddress(lib, "PopUp");
  if (popup) popup(address, g_work);
  FreeLibrary(lib);
}

}  // namespace

void ActionOpen() {
  g_selected_count = (int)SendMessageA(control(kResultList), LVM_GETSELECTEDCOUNT, 0, 0);
  SelectionArguments();
  KvsText params;
  kvs_open_parameters(params, g_arguments.c_str(), g_selected_count);
  StartDownloadHelper(params.c_str());
  g_selected_count = 0;
  g_arguments.clear();
}

void ActionDownload() {
  SelectionArguments();
  StartDownloadHelper(g_arguments.c_str());
  g_arguments.clear();
}

void ActionPreview() {
  // The names are taken first: a re-read of the list while a preview is open must not change
  // which rows are previewed.
  KvsText names;
  char name[MAX_PATH];
  for (int row = 0, n = row_count(); row < n; ++row) {
    if (!row_selected(row)) continue;
    row_name(row, name, sizeof name);
    names.append(name, strlen(name) + 1);
  }
  for (size_t at = 0; at < names.n; at += strlen(names.p + at) + 1) {
    KvsText thumbnail;
    ReadResultLine(names.p + at, 2, thumbnail);
    EnableWindow(g_main, FALSE);
    CallPopUp((char*)thumbnail.c_str());
    EnableWindow(g_main, TRUE);
    SetForegroundWindow(g_main);
  }
}

void ActionDoubleClickOpen() {
  int row = (int)SendMessageA(control(kResultList), LVM_GETNEXTITEM, (WPARAM)-1, LVNI_SELECTED);
  if (row < 0) return;
  char name[MAX_PATH];
  row_name(row, name, sizeof name);
  if (!kvs_has_extension(name)) return;
  KvsText address;
  ReadResultLine(name, 1, address);
  OpenAddress(address.c_str());
}

void ActionClearCache() {
  KVS_PHASE("clear cache");
  // Plain files only: the download folder with the helper and its icon stays, so the removal
  // of the files folder itself fails and the folder remains.
  kvs_delete_folder(g_files, false);
  CreateDirectoryA(g_download, 0);
  KVS_PHASE("clear cache done");
}

// Our own setting, so it goes to the shell's Open verb without a first try as a program.
void ActionHomepage() { kvs_shell_open(KVS_HOMEPAGE); }
