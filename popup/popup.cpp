// popup.dll: PopUp(address, folder) downloads a thumbnail into <folder>\thumbnail.jpg and shows
// it in a small centred window, returning when the user has closed that window.
#include <windows.h>
#include <urlmon.h>

#include "picture.h"
#include "texts.h"
#include "web_address.h"

namespace {

const char kWindowClass[] = "KvsPreview";
const int kPictureControlId = 2;
// Room around the picture: 5 pixels left and right; the height gets 2 in all.
const int kMarginX = 5, kMarginY = 5, kExtraWidth = 10, kExtraHeight = 2;
const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU;

// The longest the picture's download is waited for. The platform's URL download can wait for
// ever on a transfer that stalls or breaks off (seen under Wine with a connection closed early),
// and the caller's window takes no input until PopUp returns.
const DWORD kDownloadLimitMs = 15000;

HINSTANCE g_module;
HANDLE g_heap;
HWND g_window;     // window 1, while PopUp runs
Picture g_picture;  // slot 0, kept until the next call or the library's unloading

char* copy_joined(const char* a, const char* b) {
  if (!a) return 0;
  int na = lstrlenA(a), nb = b ? lstrlenA(b) : 0;
  char* s = static_cast<char*>(HeapAlloc(g_heap, 0, na + nb + 1));
  if (!s) return 0;
  CopyMemory(s, a, na);
  CopyMemory(s + na, b, nb);
  s[na + nb] = 0;
  return s;
}

LRESULT CALLBACK preview_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY && w == g_window) g_window = 0;
  return DefWindowProcA(w, msg, wp, lp);
}

void create_preview() {
  RECT r = {0, 0, g_picture.width + kExtraWidth, g_picture.height + kExtraHeight};
  AdjustWindowRectEx(&r, kWindowStyle, FALSE, 0);
  int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  int outer_w = r.right - r.left, outer_h = r.bottom - r.top;
  if (outer_w > screen_w) outer_w = screen_w;
  if (outer_h > screen_h) outer_h = screen_h;
  g_window = CreateWindowExA(0, kWindowClass, KVS_PREVIEW_TITLE, kWindowStyle,
                             (screen_w - outer_w) / 2, (screen_h - outer_h) / 2, outer_w, outer_h,
                             0, 0, g_module, 0);
  if (!g_window) return;
  // A captioned window is never narrower than the system's minimum (room for the caption and
  // its close box), so a small picture gets a wider window: centre it by the size it got.
  RECT got;
  GetWindowRect(g_window, &got);
  if (got.right - got.left != outer_w || got.bottom - got.top != outer_h)
    SetWindowPos(g_window, 0, (screen_w - (got.right - got.left)) / 2,
                 (screen_h - (got.bottom - got.top)) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Small caption and no taskbar button; the size above was reckoned for a normal caption.
  SetWindowLongA(g_window, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  ShowWindow(g_window, SW_SHOW);
  DWORD kind = g_picture.type == IMAGE_ICON ? SS_ICON : SS_BITMAP;
  HWND pic = CreateWindowExA(0, "STATIC", 0, WS_CHILD | WS_VISIBLE | kind, kMarginX, kMarginY,
                             g_picture.width, g_picture.height, g_window,
                             reinterpret_cast<HMENU>(kPictureControlId), g_module, 0);
  if (pic && g_picture.image)
    SendMessageA(pic, STM_SETIMAGE, g_picture.type, reinterpret_cast<LPARAM>(g_picture.image));
}

struct Download {
  char* url;
  char* file;
};

// Runs on a thread of its own that holds a reference to the library, so a download given up
// on can end later without the library being unloaded under it.
DWORD WINAPI download_thread(LPVOID arg) {
  Download* d = static_cast<Download*>(arg);
  HRESULT com = CoInitialize(0);
  URLDownloadToFileA(0, d->url, d->file, 0, 0);
  if (SUCCEEDED(com)) CoUninitialize();
  HANDLE heap = GetProcessHeap();
  HeapFree(heap, 0, d->url);
  HeapFree(heap, 0, d->file);
  HeapFree(heap, 0, d);
  FreeLibraryAndExitThread(g_module, 0);
}

char* process_copy(const char* s) {
  int n = lstrlenA(s) + 1;
  char* c = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, n));
  if (c) CopyMemory(c, s, n);
  return c;
}

// Downloads `url` into `file` and returns when that has ended or the limit has passed. Messages
// sent to the thread's windows are answered meanwhile.
void download(const char* url, const char* file) {
  Download* d = static_cast<Download*>(HeapAlloc(GetProcessHeap(), 0, sizeof(Download)));
  HMODULE self = 0;
  if (!d || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                reinterpret_cast<LPCSTR>(&download_thread), &self)) {
    if (d) HeapFree(GetProcessHeap(), 0, d);
    return;
  }
  d->url = process_copy(url);
  d->file = process_copy(file);
  HANDLE thread = d->url && d->file ? CreateThread(0, 0, download_thread, d, 0, 0) : 0;
  if (!thread) {
    HeapFree(GetProcessHeap(), 0, d->url);
    HeapFree(GetProcessHeap(), 0, d->file);
    HeapFree(GetProcessHeap(), 0, d);
    FreeLibrary(self);
    return;
  }
  DWORD start = GetTickCount();
  for (;;) {
    DWORD spent = GetTickCount() - start;
    if (spent >= kDownloadLimitMs) break;
    DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, kDownloadLimitMs - spent, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) break;  // ended, or the time is up
    MSG m;
    PeekMessageA(&m, 0, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  CloseHandle(thread);
}

// Every message of the thread is dispatched, so the caller's windows stay painted, until the
// preview has been closed.
void wait_for_close() {
  MSG m;
  while (g_window) {
    BOOL got = GetMessageA(&m, 0, 0, 0);
    if (got <= 0) {
      // The thread was asked to quit: close the preview and leave the request to the caller.
      if (got == 0) PostQuitMessage(static_cast<int>(m.wParam));
      DestroyWindow(g_window);
      break;
    }
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

}  // namespace

extern "C" int __stdcall PopUp(char* address, char* folder) {
  char* url = copy_joined(address, 0);
  char* file = copy_joined(folder, KVS_PICTURE_FILE_SUFFIX);
  // The address comes from the network: anything but a web address (a local path, a share,
  // file:) would copy a file of this machine into the folder, so it downloads nothing.
  if (url && file && kvs_is_web_address(url)) download(url, file);
  picture_free(g_picture);
  if (file) g_picture = picture_load(file, g_heap);
  create_preview();
  wait_for_close();
  if (url) HeapFree(g_heap, 0, url);
  if (file) HeapFree(g_heap, 0, file);
  return 0;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    g_heap = HeapCreate(0, 0, 0);
    if (!g_heap) g_heap = GetProcessHeap();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = preview_proc;
    wc.hInstance = module;
    wc.hCursor = LoadCursorA(0, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kWindowClass;
    RegisterClassA(&wc);
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    // Unloaded by FreeLibrary (not the process ending): give back everything the library holds.
    if (g_window) DestroyWindow(g_window);
    picture_free(g_picture);
    UnregisterClassA(kWindowClass, module);
    if (g_heap != GetProcessHeap()) HeapDestroy(g_heap);
    g_heap = 0;
  }
  return TRUE;
}
