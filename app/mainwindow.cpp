/*
 * Builds the main window and its controls and later tears them down. OpenMainWindow loads the
 * libraries the control classes need, registers and centres the window, then creates every control
 * from the kControls table in table order, so the table fixes both layout and Tab order.
 * RenewReplyField recreates the reply field from its table entry and puts it back in its old
 * place. OpenMainWindow must run first: control() and RenewReplyField look up children of g_main,
 * and CloseMainWindow undoes what it set up.
 */
#include "app.h"
#include "phase.h"
#include "texts.h"
#include <commctrl.h>
#include <objbase.h>
#include <richedit.h>

HWND g_main;
HMENU g_result_menu;

LRESULT CALLBACK MainWindowProc(HWND, UINT, WPARAM, LPARAM);  // eventloop.cpp

static const char kMainClass[] = "KorvaneVideoSearchMain";
static const int kClientWidth = 800, kClientHeight = 600;
static const DWORD kMainStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Looks up a child of g_main by its control identifier; returns 0 for an identifier that no
// created control has.
HWND control(int id) { return GetDlgItem(g_main, id); }

namespace {

struct ControlSpec {
  int id;
  const char* cls;  // 0: the result list, made by CreateResultList
  int x, y, w, h;
  const char* text;
  DWORD style;
  DWORD ex_style;
};

const DWORD kChild = WS_CHILD | WS_VISIBLE;
const DWORD kFormatBox = kChild | WS_TABSTOP | BS_AUTOCHECKBOX;

// Creation order is the Tab order.
const ControlSpec kControls[] = {
    {kQueryField, "EDIT", 3, 5, 404, 20, "", kChild | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE},
    {kSearchButton, "BUTTON", 410, 5, 120, 20, KVS_TEXT_SEARCH, kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_FLAT, 0},
    {kResultList, 0, 3, 55, 793, 546, 0, 0, 0},
    // The search reply passes through this field; it is never shown. Scroll bars that come and
    // go with the text would be re-laid out line by line: fixed ones halve the time of a reply.
    {kReplyField, "RichEdit20A", 5, 40, 490, 465, "",
     WS_CHILD | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL | ES_DISABLENOSCROLL, WS_EX_CLIENTEDGE},
    {kClearCacheButton, "BUTTON", 534, 5, 120, 20, KVS_TEXT_CLEAR_CACHE, kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_FLAT, 0},
    {kHomepageButton, "BUTTON", 658, 5, 138, 20, KVS_TEXT_HOMEPAGE, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0},
    {kFormatFrame, "BUTTON", 4, 22, 792, 30, "", kChild | BS_GROUPBOX, 0},
    {kFirstFormatBox + 0, "BUTTON", 41, 30, 80, 20, "Avi", kFormatBox, 0},
    {kFirstFormatBox + 1, "BUTTON", 171, 30, 100, 20, "Flash", kFormatBox, 0},
    {kFirstFormatBox + 2, "BUTTON", 301, 30, 100, 20, "Mpeg", kFormatBox, 0},
    {kFirstFormatBox + 3, "BUTTON", 431, 30, 100, 20, "MS-Media", kFormatBox, 0},
    {kFirstFormatBox + 4, "BUTTON", 561, 30, 100, 20, "Quicktime", kFormatBox, 0},
    {kFirstFormatBox + 5, "BUTTON", 680, 30, 80, 20, "Real-Media", kFormatBox, 0},
};

// A null class picks CreateResultList; the font is set only on a control that was created.
HWND create_control(const ControlSpec& c, HINSTANCE inst) {
  HWND ctl = c.cls ? CreateWindowExA(c.ex_style, c.cls, c.text, c.style, c.x, c.y, c.w, c.h,
                                     g_main, (HMENU)(INT_PTR)c.id, inst, 0)
                   : CreateResultList(g_main, inst, c.x, c.y, c.w, c.h);
  if (ctl) SendMessageA(ctl, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
  return ctl;
}

}  // namespace

HWND RenewReplyField() {
  HWND old = control(kReplyField);
  // The sibling just before the old field is remembered before the destroy, as the new field is
  // placed after it.
  HWND before = old ? GetWindow(old, GW_HWNDPREV) : 0;
  if (old) DestroyWindow(old);
  for (const ControlSpec& c : kControls) {
    if (c.id != kReplyField) continue;
    HWND field = create_control(c, (HINSTANCE)GetWindowLongPtrA(g_main, GWLP_HINSTANCE));
    // Back in its place among the controls, which is also the Tab order.
    if (field)
      SetWindowPos(field, before ? before : HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return field;
  }
  return 0;
}

bool OpenMainWindow(HINSTANCE inst) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  CoInitialize(0);
  // This library provides the "RichEdit20A" class of the reply field, so it must load before the
  // controls are created.
  LoadLibraryA("riched20.dll");
  KVS_PHASE("libraries ready");

  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(1));
  wc.hCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = kMainClass;
  RegisterClassA(&wc);

  RECT r = {0, 0, kClientWidth, kClientHeight};
  // The outer size is grown from the 800 by 600 client area by the caption and borders of
  // kMainStyle.
  AdjustWindowRect(&r, kMainStyle, FALSE);
  int w = r.right - r.left, h = r.bottom - r.top;
  // Centred on the screen: a window 806 wide on a 1920 wide screen gets x = (1920 - 806) / 2 =
  // 557.
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  g_main = CreateWindowExA(0, kMainClass, KVS_CAPTION, kMainStyle, x, y, w, h, 0, 0, inst, 0);
  // Without the window, WinMain exits and leaves the work folder in place.
  if (!g_main) return false;
  KVS_PHASE("main window created");

  // Results are not checked: a control that fails is simply absent, and control() returns 0 for
  // it.
  for (const ControlSpec& c : kControls) create_control(c, inst);
  // Identifiers 7 to 12 are the six format boxes; all start checked.
  for (int i = 0; i < 6; ++i) CheckDlgButton(g_main, kFirstFormatBox + i, BST_CHECKED);
  KVS_PHASE("controls created");

  ShowWindow(g_main, SW_SHOW);
  KVS_PHASE("shown");
  // Clears the "pressed since last asked" bit: an Enter pressed before the window was there
  // must not start a search in the first poll.
  GetAsyncKeyState(VK_RETURN);
  SetForegroundWindow(g_main);
  SetFocus(control(kQueryField));

  // A failed menu leaves g_result_menu at 0, which show_result_menu checks before it shows
  // anything.
  g_result_menu = CreatePopupMenu();
  if (g_result_menu) {
    AppendMenuA(g_result_menu, MF_STRING, kMenuOpen, KVS_TEXT_OPEN);
    AppendMenuA(g_result_menu, MF_STRING, kMenuDownload, KVS_TEXT_DOWNLOAD);
    AppendMenuA(g_result_menu, MF_STRING, kMenuPreview, KVS_TEXT_PREVIEW);
  }
  SetResultColumnWidths();
  KVS_PHASE("start-up done");
  return true;
}

void CloseMainWindow() {
  // The watcher posts to g_main, so it stops before the window goes away.
  StopFolderWatch();
  DestroyWindow(g_main);
  if (g_result_menu) DestroyMenu(g_result_menu);
}
