// Stands in for the browser in the tests: registered as the handler of http addresses, it
// appends the command line it was started with (without its own path) and CR LF to
// "recorded.txt" beside itself, then ends.
#include <windows.h>
#include <string.h>

int main() {
  const char* line = GetCommandLineA();
  if (*line == '"') {
    line = strchr(line + 1, '"');
    line = line ? line + 1 : "";
  } else {
    while (*line && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;

  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(0, path, MAX_PATH);
  while (n && path[n - 1] != '\\') --n;
  strcpy(path + n, "recorded.txt");
  HANDLE f = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                         OPEN_ALWAYS, 0, 0);
  if (f == INVALID_HANDLE_VALUE) return 1;
  DWORD done;
  WriteFile(f, line, (DWORD)strlen(line), &done, 0);
  WriteFile(f, "\r\n", 2, &done, 0);
  CloseHandle(f);
  return 0;
}
