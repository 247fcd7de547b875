#include "app.h"
#include "phase.h"

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  KVS_PHASE("entry");
  if (!CreateWorkFolder()) ExitProcess(0);
  WriteHelperFiles();
  KVS_PHASE("helper files written");
  // Without a window there is nothing to clean up on: the folder stays, as on a crash.
  if (!OpenMainWindow(inst)) ExitProcess(0);
  RunEventLoop();
  CloseMainWindow();
  Sleep(500);  // lets started helpers let go of their files before the tree is deleted
  RemoveWorkFolder();
  ExitProcess(0);
}
