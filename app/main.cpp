#include "app.h"
#include <shellapi.h>
#include "phase.h"

// The shell and WinINet are not loaded with the program (the window shows sooner without them);
// they load in the background once the window is up, together with the shell's icon list, so
// that the first search, usually some seconds later, finds them ready. A search that comes
// first loads them itself.
static DWORD WINAPI warm_up(void*) {
  LoadLibraryA("wininet.dll");
  typedef DWORD_PTR(WINAPI * FileInfoFn)(LPCSTR, DWORD, SHFILEINFOA*, UINT, UINT);
  HMODULE shell = LoadLibraryA("shell32.dll");
  FileInfoFn file_info = shell ? (FileInfoFn)(void*)GetProcAddress(shell, "SHGetFileInfoA") : 0;
  SHFILEINFOA sfi;
  if (file_info)
    file_info("x.avi", FILE_ATTRIBUTE_NORMAL, &sfi, sizeof sfi,
              SHGFI_USEFILEATTRIBUTES | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_TYPENAME);
  return 0;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  KVS_PHASE("entry");
  if (!CreateWorkFolder()) ExitProcess(0);
  WriteHelperFiles();
  KVS_PHASE("helper files written");
  // Without a window there is nothing to clean up on: the folder stays, as on a crash.
  if (!OpenMainWindow(inst)) ExitProcess(0);
  if (HANDLE t = CreateThread(0, 0, warm_up, 0, 0, 0)) CloseHandle(t);
  RunEventLoop();
  CloseMainWindow();
  Sleep(500);  // lets started helpers let go of their files before the tree is deleted
  RemoveWorkFolder();
  ExitProcess(0);
}
