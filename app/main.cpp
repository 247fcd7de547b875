#include "app.h"

int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int) {
  if (!CreateWorkFolder()) ExitProcess(0);
  WriteHelperFiles();
  // Without a window there is nothing to clean up on: the folder stays, as on a crash.
  if (!OpenMainWindow(inst)) ExitProcess(0);
  RunEventLoop();
  CloseMainWindow();
  Sleep(500);  // lets started helpers let go of their files before the tree is deleted
  RemoveWorkFolder();
  ExitProcess(0);
}
