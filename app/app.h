// State shared by the search application's parts: the work folder's paths, the main window
// and its controls. One thread owns all of it (the folder watcher only posts messages).
#pragma once
#include <windows.h>

// Control identifiers; the numbers are part of the program's interface (events, tests).
enum ControlId {
  kQueryField = 0,
  kResultList = 1,
  kSearchButton = 2,
  kClearCacheButton = 3,
  kReplyField = 5,
  kHomepageButton = 6,
  kFirstFormatBox = 7,  // 7..12: Avi, Flash, Mpeg, MS-Media, Quicktime, Real-Media
  kFormatFrame = 13,
};

// Result menu commands.
enum MenuCommand { kMenuOpen = 1, kMenuDownload = 2, kMenuPreview = 3 };

// Messages the main window posts to itself.
enum {
  kMsgReread = WM_APP + 1,    // the folder watcher saw a change in the files folder
  kMsgActivate = WM_APP + 2,  // the list's activate notification, handled as a double-click
};

// Work folder paths, fixed for the run (no trailing backslash).
extern char g_work[MAX_PATH];
extern char g_files[MAX_PATH];
extern char g_download[MAX_PATH];

extern HWND g_main;
extern HMENU g_result_menu;
HWND control(int id);

// Start-up and exit of the work folder (workfolder.cpp).
bool CreateWorkFolder();
void WriteHelperFiles();
void RemoveWorkFolder();
// Creates or truncates `path` and writes the bytes in one write; silent on failure.
void WriteWholeFile(const char* path, const void* data, DWORD size);

// The main window (mainwindow.cpp).
bool OpenMainWindow(HINSTANCE inst);
void CloseMainWindow();
// Replaces the reply field by a fresh, empty one in the same place; returns it.
HWND RenewReplyField();

// The result list and its folder watcher (resultlist.cpp).
HWND CreateResultList(HWND parent, HINSTANCE inst, int x, int y, int w, int h);
void SetResultColumnWidths();
void StartFolderWatch();
void StopFolderWatch();
void RereadResultList();
int SelectedRowCount();

// The event loop (eventloop.cpp).
void RunEventLoop();

// The search (search.cpp).
void RunSearch();
