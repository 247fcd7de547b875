// Loaded into the search application by its window test to read the pop-up menu it shows.
// Under Wine a menu handle is valid only in the process that made it, so the items are read
// by a thread of that process.
#include <windows.h>
#include <stdio.h>

struct MenuProbe {
  HMENU menu;       // in: the menu the open menu window shows
  int count;        // out: its item count (-1: not a menu here)
  char items[1016]; // out: "<command>=<text>\n" per item, in order
};

extern "C" __declspec(dllexport) DWORD WINAPI kvs_probe_menu(void* arg) {
  MenuProbe* p = (MenuProbe*)arg;
  p->count = GetMenuItemCount(p->menu);
  int used = 0;
  for (int i = 0; i < p->count; ++i) {
    char text[256];
    int n = GetMenuStringA(p->menu, i, text, sizeof text, MF_BYPOSITION);
    used += snprintf(p->items + used, sizeof p->items - used, "%u=%.*s\n", GetMenuItemID(p->menu, i),
                     n > 0 ? n : 0, text);
    if (used >= (int)sizeof p->items) break;
  }
  return 0;
}
