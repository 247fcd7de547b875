/*
 * Builds a centred, fixed-size language window with a prompt, two language buttons and a remember
 * box in the texts of the given language, then pumps messages until an answer arrives. The window
 * procedure writes the answer into file-level state: kvs_create_language_dialog sets the dialog's
 * language there, and kvs_run_language_dialog resets the answer and returns it. The create call
 * must therefore come before the run call. The own-language button answers with the dialog's
 * language, the other button with the opposite one.
 */
#include "language_dialog.h"

namespace {

const char kClassName[] = "KorvaneLanguageDialog";
const char kTitle[] = "KorvaneVideoSearch v1.4";
const int kClientWidth = 260, kClientHeight = 170;
const DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
const int kFontPoints = 10;

// Control numbers as the events use them.
enum { kPrompt = 0, kOwnLanguage = 1, kOtherLanguage = 2, kRemember = 3 };

// Per-language strings with the x positions of the prompt and the check box, which differ between
// the two languages.
struct Texts {
  const char* prompt;
  const char* own;
  const char* other;
  const char* remember;
  int prompt_x;
  int remember_x;
};

// Windows-1252 bytes.
const Texts kGerman = {"Bitte w\xe4hlen Sie eine Sprache aus.", "Deutsch", "Englisch",
                       "Sprachauswahl merken.", 30, 60};
const Texts kEnglish = {"Please select your language.", "English", "German",
                        "Remember language", 50, 75};

// One child control: its number, which also serves as its menu id, its window class, style and
// client rectangle.
struct Control {
  int id;
  const char* cls;
  DWORD style;
  int x, y, w, h;
};

DialogAnswer g_answer;
bool g_answered;
DialogLanguage g_language;

LRESULT CALLBACK dialog_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // Not passed on, so the window is not destroyed; only the loop ends, with closed set.
    case WM_CLOSE:
      g_answer.closed = true;
      g_answered = true;
      return 0;
    case WM_COMMAND: {
      int id = LOWORD(wp);
      // Clicks on the remember box fall through to the default procedure and do not end the loop.
      if (HIWORD(wp) != BN_CLICKED || (id != kOwnLanguage && id != kOtherLanguage)) break;
      DialogLanguage other =
          g_language == DialogLanguage::German ? DialogLanguage::English : DialogLanguage::German;
      g_answer.closed = false;
      g_answer.chosen = id == kOwnLanguage ? g_language : other;
      // The box's state is read at the moment of the click.
      g_answer.remember = SendDlgItemMessageA(w, kRemember, BM_GETCHECK, 0, 0) == BST_CHECKED;
      g_answered = true;
      return 0;
    }
  }
  return DefWindowProcA(w, msg, wp, lp);
}

}  // namespace

HWND kvs_create_language_dialog(DialogLanguage language) {
  g_language = language;
  const Texts& t = language == DialogLanguage::German ? kGerman : kEnglish;
  HINSTANCE inst = GetModuleHandleA(0);

  WNDCLASSA wc = {};
  wc.lpfnWndProc = dialog_proc;
  wc.hInstance = inst;
  wc.hIcon = LoadIconA(inst, MAKEINTRESOURCEA(1));
  wc.hCursor = LoadCursorA(0, (LPCSTR)IDC_ARROW);
  wc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  RegisterClassA(&wc);

  // The outer size is that of the tool window it becomes before it is shown.
  RECT r = {0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&r, kStyle, FALSE, WS_EX_TOOLWINDOW);
  int ww = r.right - r.left, wh = r.bottom - r.top;
  // Centred on the primary screen: a 1024-pixel-wide screen and a 266-pixel window give x = 379.
  int x = (GetSystemMetrics(SM_CXSCREEN) - ww) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - wh) / 2;
  HWND w = CreateWindowExA(0, kClassName, kTitle, kStyle, x, y, ww, wh, 0, 0, inst, 0);
  if (!w) return 0;

  const Control controls[] = {
      {kPrompt, "STATIC", SS_LEFT, t.prompt_x, 20, 307, 60},
      {kOwnLanguage, "BUTTON", BS_PUSHBUTTON | BS_FLAT, 30, 70, 95, 20},
      {kOtherLanguage, "BUTTON", BS_PUSHBUTTON | BS_FLAT, 135, 70, 95, 20},
      {kRemember, "BUTTON", BS_AUTOCHECKBOX | BS_FLAT, t.remember_x, 125, 175, 20},
  };
  const char* texts[] = {t.prompt, t.own, t.other, t.remember};

  HDC dc = GetDC(0);
  // Points to pixels at the screen's resolution: 10 points at 96 dpi give -MulDiv(10, 96, 72) =
  // -13. The negative value requests that character height.
  int height = -MulDiv(kFontPoints, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(0, dc);
  HFONT prompt_font = CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                  OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                  DEFAULT_PITCH | FF_DONTCARE, "Palatino Linotype");
  HGDIOBJ gui_font = GetStockObject(DEFAULT_GUI_FONT);

  // Each control's id is passed as its menu handle, so LOWORD of WM_COMMAND matches the enum.
  for (int i = 0; i < 4; ++i) {
    const Control& c = controls[i];
    HWND h = CreateWindowExA(0, c.cls, texts[i], WS_CHILD | WS_VISIBLE | c.style, c.x, c.y, c.w,
                             c.h, w, (HMENU)(INT_PTR)c.id, inst, 0);
    // Only the prompt gets the font created above; the other controls use the stock GUI font.
    SendMessageA(h, WM_SETFONT, (WPARAM)(c.id == kPrompt ? (HGDIOBJ)prompt_font : gui_font), 0);
  }

  // Exactly the tool-window style: narrow caption, no taskbar button. The frame is
  // recomputed so the client area keeps its size.
  SetWindowLongA(w, GWL_EXSTYLE, WS_EX_TOOLWINDOW);
  SetWindowPos(w, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
  ShowWindow(w, SW_SHOWNORMAL);
  UpdateWindow(w);
  return w;
}

DialogAnswer kvs_run_language_dialog() {
  g_answered = false;
  // Defaults to closed, so if GetMessageA ends the loop (WM_QUIT or an error) the caller runs
  // nothing.
  g_answer = DialogAnswer{true, g_language, false};
  MSG m;
  while (!g_answered && GetMessageA(&m, 0, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return g_answer;
}
