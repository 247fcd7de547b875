// download.exe: opens a hit's video address with the default handler (last argument "-d"),
// or asks for a target file for each named result file in turn and downloads the video
// while a tray icon says what is being fetched. Silent on every failure; exit code 0.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>
#include <urlmon.h>
#include <stdlib.h>
#include <string.h>
#include "download_rules.h"
#include "web_address.h"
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

// The folder the save dialog opens in when the argument names none: the user's Videos
// folder, or the documents folder where the system has no Videos folder. Without it the
// dialog would open in the current directory, the work folder's files\, which holds the
// result files and is deleted when the search application ends.
static bool videos_folder(char* out) {
  typedef HRESULT(WINAPI * KnownFolderPath)(REFGUID, DWORD, HANDLE, PWSTR*);
  static const GUID kVideos = {0x18989B1D, 0x99B5, 0x455B,
                               {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};
  // Looked up by name: systems before the known folders have only the documents folder.
  KnownFolderPath known =
      (KnownFolderPath)GetProcAddress(GetModuleHandleA("shell32.dll"), "SHGetKnownFolderPath");
  PWSTR wide = 0;
  bool found = false;
  if (known && known(kVideos, 0, 0, &wide) == S_OK && wide) {
    // Only a path the ANSI code page can spell exactly is of use to the ANSI dialog.
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, out, MAX_PATH, 0, &lossy);
    DWORD attrs = n > 0 && !lossy ? GetFileAttributesA(out) : INVALID_FILE_ATTRIBUTES;
    found = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
  }
  if (wide) CoTaskMemFree(wide);
  return found || SHGetFolderPathA(0, CSIDL_PERSONAL, 0, SHGFP_TYPE_CURRENT, out) == S_OK;
}

// Learns the HTTP status of a download as its answer arrives, and stops a download whose
// answer is an error page: the URL download component saves that page as if it were the file.
// It also keeps the byte count the server announced: the component answers success for a body
// the server cut short, so the count is the only sign of it.
class StatusWatch : public IBindStatusCallback, public IHttpNegotiate, public IServiceProvider {
 public:
  DWORD status = 0;
  ULONG announced = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IBindStatusCallback)
      *out = static_cast<IBindStatusCallback*>(this);
    else if (riid == IID_IHttpNegotiate)
      *out = static_cast<IHttpNegotiate*>(this);
    else if (riid == IID_IServiceProvider)
      *out = static_cast<IServiceProvider*>(this);
    else {
      *out = 0;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Lives on the stack for the one call that uses it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP QueryService(REFGUID, REFIID riid, void** out) override {
    return QueryInterface(riid, out);
  }

  STDMETHODIMP BeginningTransaction(LPCWSTR, LPCWSTR, DWORD, LPWSTR* extra) override {
    if (extra) *extra = 0;
    return S_OK;
  }
  STDMETHODIMP OnResponse(DWORD code, LPCWSTR, LPCWSTR, LPWSTR* extra) override {
    if (extra) *extra = 0;
    status = code;
    return code >= 400 ? E_ABORT : S_OK;
  }

  STDMETHODIMP OnStartBinding(DWORD, IBinding*) override { return S_OK; }
  STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
  STDMETHODIMP OnProgress(ULONG, ULONG max, ULONG, LPCWSTR) override {
    if (max) announced = max;
    return S_OK;
  }
  STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
  STDMETHODIMP GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
  STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
  STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
};

// Fetches into a new file beside the target, which replaces the target only when the transfer
// ended well with a status below 400 and at least the announced bytes arrived (a body sent
// compressed unpacks to more): an error page, a transfer that failed or was cut short, or a disk
// that filled up leaves the target as it was (absent, or the user's old file).
static void fetch(const char* address, const char* target) {
  char dir[MAX_PATH], part[MAX_PATH];
  const char* slash = strrchr(target, '\\');
  size_t dir_len = slash ? size_t(slash - target) : 0;
  if (dir_len >= sizeof dir) return;
  memcpy(dir, target, dir_len);
  strcpy(dir + dir_len, dir_len ? "" : ".");
  if (dir_len == 2 && dir[1] == ':') strcpy(dir + 2, "\\");  // "C:" alone names a current folder
  if (!GetTempFileNameA(dir, "kvs", 0, part)) return;
  StatusWatch watch;
  WIN32_FILE_ATTRIBUTE_DATA got;
  if (URLDownloadToFileA(0, address, part, 0, &watch) == S_OK && watch.status < 400 &&
      GetFileAttributesExA(part, GetFileExInfoStandard, &got) &&
      (got.nFileSizeHigh || got.nFileSizeLow >= watch.announced) &&
      MoveFileExA(part, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return;
  DeleteFileA(part);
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
    char videos[MAX_PATH];
    const char* initial = has_folder ? folder : videos_folder(videos) ? videos : 0;

    OPENFILENAMEA ofn = {};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = chosen;
    ofn.nMaxFile = kNameBufferSize;
    ofn.lpstrInitialDir = initial;
    ofn.lpstrTitle = kText.dialog_title;
    // Later arguments are resolved against the current directory: the dialog must keep it.
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (GetSaveFileNameA(&ofn) && chosen[0]) {
      char* target = (char*)malloc(strlen(chosen) + ext_len + 2);
      if (target) {
        dl_target(chosen, ext, ext_len, target);
        bool shown = owner && icon;
        if (shown) tray(NIM_ADD, owner, icon, arg);
        fetch(address, target);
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
