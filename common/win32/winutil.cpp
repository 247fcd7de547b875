/*
 * Implements the shared Win32 helpers: the temporary folder in its long form, recursive deletion
 * of a folder, and starting a program through CreateProcessA with the shell's Open verb as
 * fallback. Both shell paths reach ShellExecuteExA through kvs_shell32, which loads shell32.dll
 * once at first use.
 */
#include "winutil.h"
#include <shellapi.h>
#include <string.h>

void kvs_temp_dir(char* out) {
  DWORD n = GetTempPathA(MAX_PATH + 1, out);
  // A failed or oversized result leaves an empty string, which the long-form step below then
  // skips.
  if (n == 0 || n > MAX_PATH) out[0] = 0;
  // Looked up at run time: older kernels do not export it.
  typedef DWORD(WINAPI * LongPathFn)(LPCSTR, LPSTR, DWORD);
  LongPathFn long_path =
      (LongPathFn)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetLongPathNameA");
  if (long_path && out[0]) {
    char buf[MAX_PATH + 1];
    DWORD m = long_path(out, buf, sizeof buf);
    // m excludes the terminator; m of at least the buffer size means the buffer was too small, so
    // the short form stays.
    if (m > 0 && m < sizeof buf) memcpy(out, buf, m + 1);
  }
}

void kvs_delete_folder(const char* folder, bool recursive) {
  char path[MAX_PATH * 2];
  size_t len = strlen(folder);
  if (len + 5 >= sizeof path) return;
  memcpy(path, folder, len);
  // Five bytes: the pattern's four characters and its terminator.
  memcpy(path + len, "\\*.*", 5);
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path, &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    size_t n = strlen(fd.cFileName);
    if (len + 1 + n >= sizeof path) continue;
    memcpy(path + len + 1, fd.cFileName, n + 1);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // "." and ".." are skipped, or the recursion would walk into the folder itself or its
      // parent.
      if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, "..") && recursive)
        kvs_delete_folder(path, true);
    } else {
      DeleteFileA(path);
    }
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  // Runs after the search handle is closed; it succeeds only when the folder was emptied.
  RemoveDirectoryA(folder);
}

HMODULE kvs_shell32() {
  static HMODULE shell;
  // tried keeps a failed load from being retried on every call.
  static bool tried;
  if (!tried) {
    tried = true;
    shell = LoadLibraryA("shell32.dll");
  }
  return shell;
}

static BOOL shell_execute(SHELLEXECUTEINFOA* sei) {
  typedef BOOL(WINAPI * ShellExecuteFn)(SHELLEXECUTEINFOA*);
  HMODULE shell = kvs_shell32();
  ShellExecuteFn fn = shell ? (ShellExecuteFn)(void*)GetProcAddress(shell, "ShellExecuteExA") : 0;
  return fn ? fn(sei) : FALSE;
}

bool kvs_start(const KvsStart& s) {
  size_t plen = strlen(s.program), alen = s.params ? strlen(s.params) : 0;
  // Two quotes, a blank and the terminator; e.g. program "a.exe" with params "-x" needs 5 + 2 + 4
  // = 11 bytes for "\"a.exe\" -x" and its zero.
  char* cmd = (char*)HeapAlloc(GetProcessHeap(), 0, plen + alen + 4);
  if (!cmd) return false;
  char* p = cmd;
  *p++ = '"';
  memcpy(p, s.program, plen); p += plen;
  *p++ = '"';
  if (alen) { *p++ = ' '; memcpy(p, s.params, alen); p += alen; }
  *p = 0;

  STARTUPINFOA si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = (WORD)s.show;
  PROCESS_INFORMATION pi = {};
  DWORD flags = NORMAL_PRIORITY_CLASS | (s.no_window ? (CREATE_NO_WINDOW | DETACHED_PROCESS) : 0);
  // The command line is passed in a heap copy because CreateProcessA may write into it.
  BOOL ok = CreateProcessA(0, cmd, 0, 0, FALSE, flags, 0, s.dir, &si, &pi);
  HeapFree(GetProcessHeap(), 0, cmd);
  HANDLE proc = 0;
  if (ok) {
    // Only the process handle is kept, for the optional wait.
    CloseHandle(pi.hThread);
    proc = pi.hProcess;
  } else {
    SHELLEXECUTEINFOA sei = {};
    sei.cbSize = sizeof sei;
    // The system shows no message of its own either: failures stay silent.
    sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    sei.lpVerb = "Open";
    sei.lpFile = s.program;
    sei.lpParameters = (s.params && *s.params) ? s.params : 0;
    // Without a directory the shell gets the program's own folder.
    char own_dir[MAX_PATH * 2];
    const char* slash = strrchr(s.program, '\\');
    if (!s.dir && slash && (size_t)(slash - s.program) < sizeof own_dir) {
      memcpy(own_dir, s.program, slash - s.program);
      own_dir[slash - s.program] = 0;
      sei.lpDirectory = own_dir;
    } else {
      sei.lpDirectory = s.dir;
    }
    sei.nShow = s.show;
    if (!shell_execute(&sei)) return false;
    proc = sei.hProcess;
  }
  // Called once either path started something, before any wait; after a shell start the process
  // handle can be 0, and then there is no wait.
  if (s.started) s.started();
  if (proc) {
    if (s.wait) WaitForSingleObject(proc, INFINITE);
    CloseHandle(proc);
  }
  return true;
}

bool kvs_shell_open(const char* address) {
  SHELLEXECUTEINFOA sei = {};
  sei.cbSize = sizeof sei;
  sei.fMask = SEE_MASK_FLAG_NO_UI;
  sei.lpVerb = "Open";
  sei.lpFile = address;
  sei.nShow = SW_SHOWNORMAL;
  return shell_execute(&sei) != FALSE;
}
