#include "app.h"
#include "embedded.h"
#include "winutil.h"
#include <stdio.h>
#include <string.h>

KVS_DECLARE_EMBEDDED(kvs_download_exe)
KVS_DECLARE_EMBEDDED(kvs_icon_ico)
KVS_DECLARE_EMBEDDED(kvs_xmlparser_dll)
KVS_DECLARE_EMBEDDED(kvs_qtxp_exe)
KVS_DECLARE_EMBEDDED(kvs_popup_dll)

char g_work[MAX_PATH];
char g_files[MAX_PATH];
char g_download[MAX_PATH];

// Every run takes a folder that did not exist before; folders of crashed runs stay untouched.
// When nothing can be created under <temp> (not writable) the probe gives up here.
static const unsigned kProbeBound = 10000;

bool CreateWorkFolder() {
  char temp[MAX_PATH + 1];
  kvs_temp_dir(temp);
  size_t len = strlen(temp);
  // Room for "QTX", ten digits and "\files\download\download.exe".
  if (len + 48 >= MAX_PATH) return false;
  snprintf(g_work, sizeof g_work, "%sQTX", temp);
  for (unsigned n = 1; !CreateDirectoryA(g_work, 0); ++n) {
    if (n > kProbeBound) return false;
    snprintf(g_work, sizeof g_work, "%sQTX%u", temp, n);
  }
  snprintf(g_files, sizeof g_files, "%s\\files", g_work);
  snprintf(g_download, sizeof g_download, "%s\\files\\download", g_work);
  CreateDirectoryA(g_files, 0);
  CreateDirectoryA(g_download, 0);
  return true;
}

void WriteWholeFile(const char* path, const void* data, DWORD size) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, 0, TRUNCATE_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, 0);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD written;
  if (size) WriteFile(h, data, size, &written, 0);
  CloseHandle(h);
}

static void write_embedded(const char* folder, const char* name, const unsigned char* data,
                           unsigned size) {
  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\%s", folder, name);
  WriteWholeFile(path, data, size);
}

void WriteHelperFiles() {
  // The order is the one the launcher and the helpers were written against.
  write_embedded(g_download, "download.exe", kvs_download_exe, kvs_download_exe_size);
  write_embedded(g_download, "icon.ico", kvs_icon_ico, kvs_icon_ico_size);
  write_embedded(g_work, "xmlparser.dll", kvs_xmlparser_dll, kvs_xmlparser_dll_size);
  write_embedded(g_work, "qtxp.exe", kvs_qtxp_exe, kvs_qtxp_exe_size);
  write_embedded(g_work, "popup.dll", kvs_popup_dll, kvs_popup_dll_size);
}

void RemoveWorkFolder() { kvs_delete_folder(g_work, true); }
