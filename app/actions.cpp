#include "actions.h"
#include "app.h"
#include "winutil.h"
#include <stdio.h>

#ifndef KVS_HOMEPAGE
#error "KVS_HOMEPAGE is a build setting"
#endif

void ActionOpen() {}
void ActionDownload() {}
void ActionPreview() {}
void ActionDoubleClickOpen() {}

void ActionClearCache() {
  // Plain files only: the download folder with the helper and its icon stays, so the removal
  // of the files folder itself fails and the folder remains.
  kvs_delete_folder(g_files, false);
  CreateDirectoryA(g_download, 0);
}

// Our own setting, so it goes to the shell's Open verb without a first try as a program.
void ActionHomepage() { kvs_shell_open(KVS_HOMEPAGE); }
