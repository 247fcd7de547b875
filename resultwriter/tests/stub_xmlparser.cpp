// A stand-in xmlparser.dll with six of the seven exports the writer calls (no xmlParent): its
// tree is one "ClickUrl" element, so a writer that walked it anyway would write stub.avi.
#include <windows.h>

extern "C" {
UINT_PTR WINAPI xmlzParseFile(const char*) { return 1; }
int WINAPI xmlNodeType(UINT_PTR h) { return h ? 0 : -1; }
const char* WINAPI xmlzGetTag(UINT_PTR) { return "ClickUrl"; }
UINT_PTR WINAPI xmlChild(UINT_PTR) { return 0; }
const char* WINAPI xmlzChildData(UINT_PTR) { return "http://h/v/stub.avi"; }
UINT_PTR WINAPI xmlNextSibling(UINT_PTR) { return 0; }
}
