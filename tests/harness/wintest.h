// Helpers for Windows-side tests that drive real windows as a user would:
// start a program, wait for its window, click, type and read back what it shows.
// Header-only; test programs only (uses the C++ library freely).
#pragma once
#include <windows.h>
#include <commctrl.h>
#include <stdio.h>
#include <algorithm>
#include <string>
#include <vector>

namespace kvs_test {

inline std::string read_file(const std::string& path, bool* ok = nullptr) {
  std::string out;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                         OPEN_EXISTING, 0, 0);
  if (ok) *ok = h != INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) return out;
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, 0) && n) out.append(buf, n);
  CloseHandle(h);
  return out;
}

inline bool write_file(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, 0);
  CloseHandle(h);
  return n == bytes.size();
}

inline bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh, empty folder under the system temporary folder (no trailing backslash).
inline std::string fresh_dir(const char* tag) {
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  for (unsigned i = GetTickCount() % 100000;; ++i) {
    std::string d = std::string(tmp) + "kvstest_" + tag + "_" + std::to_string(i);
    if (CreateDirectoryA(d.c_str(), 0)) return d;
  }
}

// Fills the disk that holds `path` with a file of that name, then shortens the file to leave
// `room` bytes free. False when the file could not be made.
inline bool fill_disk(const std::string& path, unsigned long long room) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, 0, CREATE_ALWAYS, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  static char chunk[65536];
  unsigned long long size = 0;
  for (DWORD piece : {65536u, 4096u, 1u}) {
    DWORD n = 0;
    while (WriteFile(h, chunk, piece, &n, 0) && n == piece) size += n;
    size += n;
  }
  // Shortening a file on a full disk is refused under Wine: only ask when there is room to make.
  LARGE_INTEGER at;
  at.QuadPart = (LONGLONG)(size > room ? size - room : 0);
  bool ok = room == 0 || (SetFilePointerEx(h, at, 0, FILE_BEGIN) && SetEndOfFile(h));
  CloseHandle(h);
  return ok;
}

// What another program may do to a file while a program under test still counts on it.
enum class FileChange { deleted, emptied, folder };
struct FileChangeCase { FileChange change; const char* name; };
const FileChangeCase kFileChanges[] = {
    {FileChange::deleted, "deleted"}, {FileChange::emptied, "emptied"},
    {FileChange::folder, "replaced by a folder"}};

inline bool change_file(const std::string& path, FileChange c) {
  switch (c) {
    case FileChange::deleted: return DeleteFileA(path.c_str()) != 0;
    case FileChange::emptied: return write_file(path, "");
    case FileChange::folder: return DeleteFileA(path.c_str()) && CreateDirectoryA(path.c_str(), 0);
  }
  return false;
}

// The names in a folder (files and subfolders, without "." and ".."), sorted.
inline std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*.*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string n = fd.cFileName;
    if (n != "." && n != "..") out.push_back(n);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(out.begin(), out.end());
  return out;
}

// An environment variable of this process ("" when unset).
inline std::string env(const char* name) {
  char buf[1024];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

inline std::string text_of(HWND w) {
  char buf[4096];
  int n = GetWindowTextA(w, buf, sizeof buf);
  return std::string(buf, n > 0 ? n : 0);
}

inline std::string class_of(HWND w) {
  char buf[256];
  int n = GetClassNameA(w, buf, sizeof buf);
  return std::string(buf, n > 0 ? n : 0);
}

struct FindCtx { DWORD pid; const char* title; HWND found; };
inline BOOL CALLBACK find_proc(HWND w, LPARAM lp) {
  FindCtx* c = (FindCtx*)lp;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if ((c->pid && pid != c->pid) || !IsWindowVisible(w)) return TRUE;
  if (c->title && text_of(w) != c->title) return TRUE;
  c->found = w;
  return FALSE;
}

// The first visible top-level window of `pid` (0: any process) with `title` (0: any title),
// waiting up to `timeout_ms`. 0 when none appeared.
inline HWND wait_window(DWORD pid, const char* title, DWORD timeout_ms = 20000) {
  DWORD start = GetTickCount();
  for (;;) {
    FindCtx c = {pid, title, 0};
    EnumWindows(find_proc, (LPARAM)&c);
    if (c.found) return c.found;
    if (GetTickCount() - start > timeout_ms) return 0;
    Sleep(50);
  }
}

// Waits until `pred()` holds or the time is up; returns the last answer.
template <class F>
bool wait_until(F pred, DWORD timeout_ms = 20000) {
  DWORD start = GetTickCount();
  for (;;) {
    if (pred()) return true;
    if (GetTickCount() - start > timeout_ms) return false;
    Sleep(50);
  }
}

// The first visible top-level window of any process with class `cls` and title `title` (0: any),
// waiting up to `timeout_ms`. 0 when none appeared.
struct FindTopCtx { const char* cls; const char* title; HWND found; };
inline BOOL CALLBACK find_top_proc(HWND w, LPARAM lp) {
  FindTopCtx* f = (FindTopCtx*)lp;
  if (!IsWindowVisible(w) || (f->cls && class_of(w) != f->cls)) return TRUE;
  if (f->title && text_of(w) != f->title) return TRUE;
  f->found = w;
  return FALSE;
}
inline HWND wait_top(const char* cls, const char* title, DWORD timeout_ms = 20000) {
  FindTopCtx f = {cls, title, 0};
  wait_until([&] {
    f.found = 0;
    EnumWindows(find_top_proc, (LPARAM)&f);
    return f.found != 0;
  }, timeout_ms);
  return f.found;
}

// Ends every process that shows a top-level window titled `title`: after a failed test nothing
// of the run may stay, it would hold the test's output open.
inline BOOL CALLBACK kill_titled_proc(HWND w, LPARAM lp) {
  if (text_of(w) != (const char*)lp) return TRUE;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  if (h) TerminateProcess(h, 1), WaitForSingleObject(h, 5000), CloseHandle(h);
  return TRUE;
}
inline void kill_titled(const char* title) { EnumWindows(kill_titled_proc, (LPARAM)title); }

// The file-name box of an open save dialog (an edit inside the name combo box, or the plain
// edit of older dialogs).
inline HWND save_dialog_name_box(HWND dlg) {
  HWND w = GetDlgItem(dlg, 0x47c);  // cmb13
  HWND e = w ? FindWindowExW(w, 0, L"ComboBox", 0) : 0;
  e = e ? FindWindowExW(e, 0, L"Edit", 0) : (w ? FindWindowExW(w, 0, L"Edit", 0) : 0);
  return e ? e : GetDlgItem(dlg, 0x480);  // edt1
}

struct Process {
  PROCESS_INFORMATION pi = {};
  bool started = false;
  // Ends the process if it still runs when the test is done with it: a program left waiting
  // (a dialog after a failed step) would hold the test's output open and stall the test run.
  bool kill_at_end = false;
  DWORD wait(DWORD timeout_ms = 30000) {  // exit code, or STILL_ACTIVE on time-out
    if (!started) return (DWORD)-1;
    WaitForSingleObject(pi.hProcess, timeout_ms);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi.hProcess, &code);
    return code;
  }
  void kill() {
    if (started) TerminateProcess(pi.hProcess, 1), WaitForSingleObject(pi.hProcess, 5000);
  }
  ~Process() {
    if (started && kill_at_end && wait(0) == STILL_ACTIVE) kill();
    if (started) CloseHandle(pi.hProcess), CloseHandle(pi.hThread);
  }
};

// Starts `cmdline` in `dir` (0: inherited). `env` is a double-zero-terminated block or 0.
inline void start(Process& p, const std::string& cmdline, const char* dir = 0, void* env = 0) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  std::vector<char> cmd(cmdline.begin(), cmdline.end());
  cmd.push_back(0);
  p.started = CreateProcessA(0, cmd.data(), 0, 0, FALSE, 0, env, dir, &si, &p.pi) != FALSE;
}

// The current environment with some variables replaced, as a block for CreateProcess.
inline std::vector<char> env_with(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<char> out;
  char* block = GetEnvironmentStringsA();
  for (char* s = block; *s; s += strlen(s) + 1) {
    std::string kv = s;
    bool replaced = false;
    for (auto& e : set)
      if (_strnicmp(kv.c_str(), (e.first + "=").c_str(), e.first.size() + 1) == 0) replaced = true;
    if (!replaced) out.insert(out.end(), kv.begin(), kv.end()), out.push_back(0);
  }
  FreeEnvironmentStringsA(block);
  for (auto& e : set) {
    std::string kv = e.first + "=" + e.second;
    out.insert(out.end(), kv.begin(), kv.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Real input through the system's input queue, as a user's mouse and keyboard give it.
inline void click_at(int x, int y, bool right = false, bool twice = false) {
  SetCursorPos(x, y);
  Sleep(30);
  DWORD down = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  DWORD up = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  for (int i = 0; i < (twice ? 2 : 1); ++i) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = down;
    in[1].mi.dwFlags = up;
    SendInput(2, in, sizeof(INPUT));
    Sleep(twice ? 20 : 60);
  }
}


inline void key(WORD vk, bool down_only = false) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = in[1].ki.wVk = vk;
  in[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(down_only ? 1 : 2, in, sizeof(INPUT));
  Sleep(40);
}

// Types plain ASCII text (letters, digits, blanks) as key presses.
inline void type_text(const std::string& s) {
  for (char c : s) {
    SHORT vk = VkKeyScanA(c);
    bool shift = (vk >> 8) & 1;
    if (shift) key(VK_SHIFT, true);
    key((WORD)(vk & 0xff));
    if (shift) {
      INPUT up = {};
      up.type = INPUT_KEYBOARD;
      up.ki.wVk = VK_SHIFT;
      up.ki.dwFlags = KEYEVENTF_KEYUP;
      SendInput(1, &up, sizeof(INPUT));
    }
  }
}

// Holds a key down for `hold_ms` before letting go, as a finger does. Programs that poll the
// key's state (GetAsyncKeyState) see only a press that is still down when they look.
inline void hold_key(WORD vk, DWORD hold_ms = 150) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  SendInput(1, &in, sizeof(INPUT));
  Sleep(hold_ms);
  in.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(INPUT));
  Sleep(40);
}

// Presses `vk` and keeps it down until `done()` holds (or the time is up), then lets go. For
// programs that poll the key: a busy machine may look later than any fixed hold.
template <class F>
bool press_until(WORD vk, F done, DWORD timeout_ms = 20000) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  SendInput(1, &in, sizeof(INPUT));
  bool ok = wait_until(done, timeout_ms);
  in.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(INPUT));
  Sleep(40);
  return ok;
}

// Lets go of every key and mouse button the system still counts as held down: a test that
// failed between a press and its release leaves it held for every later program on the display.
inline void release_held_input() {
  for (int vk = 1; vk < 256; ++vk) {
    if (!(GetAsyncKeyState(vk) & 0x8000)) continue;
    INPUT in = {};
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON) {
      in.type = INPUT_MOUSE;
      in.mi.dwFlags = vk == VK_LBUTTON ? MOUSEEVENTF_LEFTUP
                      : vk == VK_RBUTTON ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_MIDDLEUP;
    } else {
      in.type = INPUT_KEYBOARD;
      in.ki.wVk = (WORD)vk;
      in.ki.dwFlags = KEYEVENTF_KEYUP;
    }
    SendInput(1, &in, sizeof(INPUT));
  }
}

// Whether `top` is the foreground window and its thread has the keyboard focus on `top` or one
// of its controls: only then do keys sent as input reach it.
inline bool owns_keyboard(HWND top) {
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  if (GetForegroundWindow() != top || !GetGUIThreadInfo(GetWindowThreadProcessId(top, 0), &gti))
    return false;
  return gti.hwndActive == top && gti.hwndFocus && (gti.hwndFocus == top || IsChild(top, gti.hwndFocus));
}

// What holds the input now, for a failure message: the foreground window and its process, the
// window that has the keyboard focus, and any key or button held down.
inline std::string input_state() {
  HWND fg = GetForegroundWindow();
  DWORD pid = 0, tid = fg ? GetWindowThreadProcessId(fg, &pid) : 0;
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  if (tid) GetGUIThreadInfo(tid, &gti);
  char buf[160];
  snprintf(buf, sizeof buf, "foreground %p \"%s\" (%s, process %lu), focus %p (%s); held:", (void*)fg,
           text_of(fg).c_str(), class_of(fg).c_str(), (unsigned long)pid, (void*)gti.hwndFocus,
           class_of(gti.hwndFocus).c_str());
  std::string out = buf;
  for (int vk = 1; vk < 256; ++vk)
    if (GetAsyncKeyState(vk) & 0x8000) out += " " + std::to_string(vk);
  return out;
}

// Raises `top` above every other window and makes it the foreground window. Making it the
// foreground alone does not raise it under Wine: a click on a window that another one (a second
// copy of the program, say) covers would reach that other window.
inline void raise_window(HWND top) {
  SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(top);
}

// Whether a click at screen point `p` reaches the window tree of `top`.
inline bool reaches(HWND top, POINT p) {
  HWND hit = WindowFromPoint(p);
  return hit && GetAncestor(hit, GA_ROOT) == top;
}

// Clicks the centre of a window or control, once its top-level window is in front there.
inline void click(HWND w, bool right = false, bool twice = false) {
  HWND top = GetAncestor(w, GA_ROOT);
  RECT r;
  GetWindowRect(w, &r);
  POINT c = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  wait_until([&] {
    if (GetForegroundWindow() == top && reaches(top, c)) return true;
    raise_window(top);
    return false;
  }, 10000);
  click_at(c.x, c.y, right, twice);
}

// The known state a test starts its input from: nothing held down, and `top` in front, in the
// foreground and owning the keyboard. Input sent before that goes to whichever window had the
// keyboard last, or is lost. False when `top` did not get there in time.
inline bool begin_input(HWND top, DWORD timeout_ms = 15000) {
  release_held_input();
  RECT r;
  GetWindowRect(top, &r);
  POINT c = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  return wait_until([&] {
    if (owns_keyboard(top) && reaches(top, c)) return true;
    raise_window(top);
    return false;
  }, timeout_ms);
}

// A control's text read through WM_GETTEXT, which works across processes (GetWindowText
// does not ask another process's controls).
inline std::string control_text(HWND w) {
  char buf[4096];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, (LPARAM)buf, SMTO_ABORTIFHUNG, 5000, &n))
    return "";
  return std::string(buf, n);
}

// The control of another process's window that has the keyboard focus (0: none).
inline HWND focus_of(HWND top) {
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof gti;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(top, 0), &gti)) return 0;
  return gti.hwndFocus;
}

// The rows of a report-style list view in another process: the text of each column, row by
// row. The item structure and the text buffer must live in the list's own process.
inline std::vector<std::vector<std::string>> list_rows(HWND list, int columns) {
  std::vector<std::vector<std::string>> rows;
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!proc) return rows;
  const SIZE_T text_size = 1024;
  char* remote = (char*)VirtualAllocEx(proc, 0, sizeof(LVITEMA) + text_size, MEM_COMMIT, PAGE_READWRITE);
  if (remote) {
    int count = (int)SendMessageA(list, LVM_GETITEMCOUNT, 0, 0);
    for (int r = 0; r < count; ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < columns; ++c) {
        LVITEMA item = {};
        item.iSubItem = c;
        item.pszText = remote + sizeof(LVITEMA);
        item.cchTextMax = (int)text_size;
        WriteProcessMemory(proc, remote, &item, sizeof item, 0);
        int n = (int)SendMessageA(list, LVM_GETITEMTEXTA, r, (LPARAM)remote);
        char buf[1024] = {};
        ReadProcessMemory(proc, remote + sizeof(LVITEMA), buf, text_size, 0);
        row.push_back(std::string(buf, n > 0 && n < (int)text_size ? n : 0));
      }
      rows.push_back(row);
    }
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return rows;
}

inline void key_up(WORD vk) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof(INPUT));
  Sleep(40);
}

// The screen rectangle of a row of a list view in another process (empty when there is none).
inline RECT list_row_rect(HWND list, int row) {
  RECT r = {};
  DWORD pid = 0;
  GetWindowThreadProcessId(list, &pid);
  HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!proc) return r;
  RECT* remote = (RECT*)VirtualAllocEx(proc, 0, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE);
  if (remote) {
    RECT ask = {LVIR_BOUNDS, 0, 0, 0};
    WriteProcessMemory(proc, remote, &ask, sizeof ask, 0);
    if (SendMessageA(list, LVM_GETITEMRECT, row, (LPARAM)remote)) {
      ReadProcessMemory(proc, remote, &r, sizeof r, 0);
      MapWindowPoints(list, 0, (POINT*)&r, 2);
    }
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return r;
}

// The visible pop-up menu window (class "#32768") of any process, waiting up to `timeout_ms`.
inline HWND wait_popup_menu(DWORD timeout_ms = 5000) {
  HWND menu = 0;
  wait_until([&] {
    menu = FindWindowA("#32768", 0);
    return menu && IsWindowVisible(menu);
  }, timeout_ms);
  return menu && IsWindowVisible(menu) ? menu : 0;
}

// Clicks item `item` (1-based) of `items` in the pop-up menu that is about to show, and waits
// until the menu has gone. False when no menu showed.
inline bool choose_popup_item(int item, int items) {
  HWND m = wait_popup_menu();
  if (!m) return false;
  RECT r;
  GetWindowRect(m, &r);
  int h = r.bottom - r.top - 6;  // 3 pixels of frame above and below the items
  click_at(r.left + 20, r.top + 3 + h * (2 * item - 1) / (2 * items));
  wait_until([] { return !wait_popup_menu(0); }, 3000);
  return true;
}

// Makes `command` the prefix's handler of http and https addresses (what the shell's Open verb
// runs) while the object lives, then puts the old handlers back.
struct ShellHandlerOverride {
  std::string saved[2];
  bool had[2] = {};
  static const char* key_of(int i) {
    return i ? "https\\shell\\open\\command" : "http\\shell\\open\\command";
  }
  explicit ShellHandlerOverride(const std::string& command) {
    for (int i = 0; i < 2; ++i) {
      HKEY k;
      if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key_of(i), 0, 0, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                          0, &k, 0) != ERROR_SUCCESS)
        continue;
      char buf[2048];
      DWORD size = sizeof buf, type = 0;
      if (RegQueryValueExA(k, 0, 0, &type, (BYTE*)buf, &size) == ERROR_SUCCESS && type == REG_SZ)
        had[i] = true, saved[i] = buf;
      RegSetValueExA(k, 0, 0, REG_SZ, (const BYTE*)command.c_str(), DWORD(command.size() + 1));
      RegCloseKey(k);
    }
  }
  ~ShellHandlerOverride() {
    for (int i = 0; i < 2; ++i) {
      HKEY k;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key_of(i), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS)
        continue;
      if (had[i])
        RegSetValueExA(k, 0, 0, REG_SZ, (const BYTE*)saved[i].c_str(), DWORD(saved[i].size() + 1));
      else
        RegDeleteValueA(k, 0);
      RegCloseKey(k);
    }
  }
};

// A path of the build machine ("/x/y") as the Windows side sees it through Wine's Z: drive.
inline std::string host_path(const std::string& unix_path) {
  std::string s = "Z:" + unix_path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The path of the running test program's folder (no trailing backslash).
inline std::string exe_dir() {
  char p[MAX_PATH];
  GetModuleFileNameA(0, p, MAX_PATH);
  std::string s = p;
  return s.substr(0, s.find_last_of('\\'));
}

// Types `name` into an open save dialog's name box and presses Enter, as a user does.
inline void answer_save_dialog(HWND dlg, const std::string& name) {
  HWND box = save_dialog_name_box(dlg);
  begin_input(dlg);
  click(box);
  SendMessageW(box, WM_SETTEXT, 0, (LPARAM)L"");
  type_text(name);
  key(VK_RETURN);
}

}  // namespace kvs_test
