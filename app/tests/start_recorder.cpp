// Stands in for a program the application starts (the download helper, the browser): appends
// its raw command line and its working directory, as "cmdline|directory" and CR LF, to
// %KVS_RECORD_TO%\<its own name>.txt, then ends.
#include <windows.h>
#include <stdio.h>
#include <string.h>

// A window-less GUI program: a console program would get a console that takes the focus.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char dir[MAX_PATH], folder[MAX_PATH], self[MAX_PATH], path[MAX_PATH * 2];
  if (!GetEnvironmentVariableA("KVS_RECORD_TO", folder, sizeof folder)) return 1;
  GetCurrentDirectoryA(sizeof dir, dir);
  GetModuleFileNameA(0, self, sizeof self);
  char* name = strrchr(self, '\\');
  name = name ? name + 1 : self;
  char* dot = strrchr(name, '.');
  if (dot) *dot = 0;
  snprintf(path, sizeof path, "%s\\%s.txt", folder, name);
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                         OPEN_ALWAYS, 0, 0);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD done;
  const char* cmd = GetCommandLineA();
  WriteFile(f, cmd, (DWORD)strlen(cmd), &done, 0);
  WriteFile(f, "|", 1, &done, 0);
  WriteFile(f, dir, (DWORD)strlen(dir), &done, 0);
  WriteFile(f, "\r\n", 2, &done, 0);
  CloseHandle(f);
  return 0;
}
