// The event loop: an Enter poll before every wait, then the dispatch of the event. The Enter
// key is seen only by the poll; no dialog navigation runs, so Enter never clicks a button.
#include "actions.h"
#include "app.h"
#include "phase.h"
#include <commctrl.h>

namespace {

HWND g_last_focus;  // the control to give the focus back to when the window is reactivated

int focused_control() {
  HWND f = GetFocus();
  return (f && GetParent(f) == g_main) ? GetDlgCtrlID(f) : -1;
}

void focus_query(bool empty) {
  HWND q = control(kQueryField);
  if (empty) SetWindowTextA(q, "");
  SetFocus(q);
}

DWORD g_last_poll;  // tick of the last key-state query

// Wine answers a key-state query from a per-thread cache for 50 ms after a query that found
// the key up, whatever happened to the key meanwhile. A message that arrived just before an
// Enter press would make the poll for the press see it up, and no further message comes until
// the key is let go: the press would be lost. So the poll for a fresh Enter waits out the cache.
const DWORD kKeyCacheMs = 55;

void settle_key_cache(const MSG& m) {
  if (m.message != WM_KEYDOWN || m.wParam != VK_RETURN || (m.lParam & (1 << 30))) return;
  DWORD since = GetTickCount() - g_last_poll;
  if (since < kKeyCacheMs) Sleep(kKeyCacheMs - since);
}

// Only a fresh press that is still down (0x8001) counts; held or earlier presses do not.
void enter_poll() {
  USHORT state = (USHORT)GetAsyncKeyState(VK_RETURN);
  g_last_poll = GetTickCount();
  if (state != 0x8001) return;
  switch (focused_control()) {
    case kQueryField:
    case kSearchButton:
      RunSearch();
      focus_query(true);
      break;
    case kClearCacheButton:
      ActionClearCache();
      focus_query(true);
      break;
    case kHomepageButton:
      ActionHomepage();
      focus_query(false);
      break;
    case kResultList:
      // The list's own activate event for this press follows as a double-click.
      ActionDownload();
      break;
  }
}

// Tab and Shift+Tab move the focus in creation order, as in a dialog but without the dialog
// manager's Enter handling. Returns true when the message was used up.
bool navigate(MSG& m) {
  if (m.hwnd != g_main && !IsChild(g_main, m.hwnd)) return false;
  if (m.message == WM_KEYDOWN && m.wParam == VK_TAB) {
    HWND from = GetFocus();
    HWND to = GetNextDlgTabItem(g_main, from, GetKeyState(VK_SHIFT) < 0);
    if (to) {
      SetFocus(to);
      if (GetDlgCtrlID(to) == kQueryField) SendMessageA(to, EM_SETSEL, 0, -1);
    }
    return true;
  }
  // The edit field would beep at these characters.
  if (m.message == WM_CHAR && (m.wParam == '\t' || m.wParam == '\r') &&
      GetDlgCtrlID(m.hwnd) != kResultList)
    return true;
  return false;
}

void show_result_menu() {
  if (!g_result_menu || SelectedRowCount() < 1) return;
  POINT pt;
  GetCursorPos(&pt);
  SetForegroundWindow(g_main);
  TrackPopupMenu(g_result_menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, pt.x - 1,
                 pt.y - 1, 0, g_main, 0);
}

}  // namespace

LRESULT CALLBACK MainWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      if (lp == 0 && HIWORD(wp) == 0) {  // result menu
        switch (LOWORD(wp)) {
          case kMenuOpen: ActionOpen(); break;
          case kMenuDownload: ActionDownload(); break;
          case kMenuPreview: ActionPreview(); break;
        }
        return 0;
      }
      if (HIWORD(wp) == BN_CLICKED) {
        switch (LOWORD(wp)) {
          case kSearchButton: RunSearch(); break;
          case kClearCacheButton: ActionClearCache(); break;
          case kHomepageButton: ActionHomepage(); break;
        }
      }
      return 0;
    case WM_NOTIFY: {
      NMHDR* n = (NMHDR*)lp;
      if (n->idFrom != kResultList) break;
      // Queued, so that an Enter press's download (from the poll) comes before its activate.
      if (n->code == LVN_ITEMACTIVATE) PostMessageA(w, kMsgActivate, 0, 0);
      else if (n->code == NM_RCLICK) show_result_menu();
      return 0;
    }
    case kMsgActivate:
      ActionDoubleClickOpen();
      return 0;
    case kMsgReread:
      RereadResultList();
      return 0;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND f = GetFocus();
        if (f && IsChild(w, f)) g_last_focus = f;
      } else if (g_last_focus && IsWindow(g_last_focus) && !HIWORD(wp)) {
        SetFocus(g_last_focus);
        return 0;
      }
      break;
#ifdef KVS_PHASES
    case WM_PAINT: {
      static bool painted;
      if (!painted) painted = true, KVS_PHASE("first paint");
      break;
    }
#endif
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

void RunEventLoop() {
  MSG m;
  for (;;) {
    enter_poll();
    if (GetMessageA(&m, 0, 0, 0) <= 0) return;
    settle_key_cache(m);
    if (navigate(m)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}
