#include "app.h"
#include "phase.h"

// The shell and WinINet are not loaded with the program (the window shows sooner without them);
// they load in the background once the window is up, so that the first search, usually some
// seconds later, finds them ready. A search that comes first loads them itself.
static DWORD WINAPI warm_up(void*) {
  LoadLibraryA("shell32.dll");
  LoadLibraryA("wininet.dll");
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
