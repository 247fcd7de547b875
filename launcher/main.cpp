// The shipped executable: picks the language (remembered in its own last byte, or asked),
// writes that build of the search application to the temporary folder, runs it and cleans up.
#include <windows.h>
#include <string.h>

#include "build_patch.h"
#include "command_line.h"
#include "embedded.h"
#include "language_dialog.h"
#include "language_names.h"
#include "winutil.h"

KVS_DECLARE_EMBEDDED(kvs_build_en)
KVS_DECLARE_EMBEDDED(kvs_build_de_patch)  // the German build, restored from the English one

namespace {

const unsigned char kMarkerGerman = 2, kMarkerEnglish = 3;
// The search application gives up its own work-folder probe after the same number of tries.
const unsigned kProbeLimit = 10000;
const DWORD kReplaceWaitMs = 200;
const int kPathSize = 1000;

char g_temp[MAX_PATH + 1];
char g_own[kPathSize];
DWORD g_own_size;                 // S: the own file's size at start-up
char g_scratch[kPathSize];        // <temp>temp<m>
char g_work[kPathSize];           // the predicted work folder
bool g_work_predicted;
unsigned g_probe_k;               // lives for the whole process, never reset
HWND g_dialog;

// prefix + decimal number + suffix; false when it would not fit.
bool numbered(char* out, const char* prefix, unsigned n, bool with_number, const char* suffix) {
  char digits[12];
  int d = 0;
  if (with_number) {
    char rev[12];
    int k = 0;
    do rev[k++] = (char)('0' + n % 10), n /= 10; while (n);
    while (k) digits[d++] = rev[--k];
  }
  size_t pl = strlen(prefix), sl = strlen(suffix);
  if (pl + d + sl + 1 > (size_t)kPathSize) return false;
  memcpy(out, prefix, pl);
  memcpy(out + pl, digits, d);
  memcpy(out + pl + d, suffix, sl + 1);
  return true;
}

// A name is taken when a file of that name opens for reading with read sharing.
bool taken(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// The first of prefix0suffix, prefix1suffix, ... that is not taken.
void free_name(char* out, const char* stem, const char* suffix) {
  char prefix[kPathSize];
  if (!numbered(prefix, g_temp, 0, false, stem)) prefix[0] = 0;
  for (unsigned n = 0;; ++n) {
    if (!numbered(out, prefix, n, true, suffix)) {
      out[0] = 0;
      return;
    }
    if (!taken(out)) return;
  }
}

// Predicts the application's work folder: the first of <temp>QTX, QTX1, QTX2 ... that can be
// created, removed again at once so the application's own probe finds the same name free.
bool probe_work_folder() {
  char prefix[kPathSize];
  if (!numbered(prefix, g_temp, 0, false, "QTX")) return false;
  bool ok = numbered(g_work, prefix, 0, false, "");
  for (;;) {
    if (ok && CreateDirectoryA(g_work, 0)) break;
    if (g_probe_k >= kProbeLimit) return false;
    ++g_probe_k;
    ok = numbered(g_work, prefix, g_probe_k, true, "");
  }
  kvs_delete_folder(g_work, false);
  g_work_predicted = true;
  return true;
}

void start(const char* program, const char* params, bool wait) {
  KvsStart s = {};
  s.program = program;
  s.params = params;
  s.show = SW_SHOWNORMAL;
  s.wait = wait;
  kvs_start(s);
}

void run_build(DialogLanguage language) {
  if (!g_work_predicted && !probe_work_folder()) ExitProcess(0);
  char program[kPathSize];
  free_name(program, "temp", ".exe");
  if (g_dialog) ShowWindow(g_dialog, SW_HIDE);
  const unsigned char* image = kvs_build_en;
  DWORD size = kvs_build_en_size;
  unsigned char* de = 0;
  if (language == DialogLanguage::German) {
    // Restored in memory, so it still goes to disk in one write. Should memory run out, the
    // program file stays empty and nothing starts, as with any file that cannot be written.
    size = (DWORD)kvs_build_patch_size(kvs_build_de_patch, kvs_build_de_patch_size);
    de = (unsigned char*)HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (!de || !kvs_apply_build_patch(kvs_build_en, kvs_build_en_size, kvs_build_de_patch,
                                      kvs_build_de_patch_size, de))
      size = 0;
    image = de;
  }
  HANDLE h = CreateFileA(program, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written;
    if (size) WriteFile(h, image, size, &written, 0);
    CloseHandle(h);
  }
  // Not held for the whole session the launcher waits out.
  if (de) HeapFree(GetProcessHeap(), 0, de);
  start(program, 0, true);
  DeleteFileA(program);
  kvs_delete_folder(g_work, false);
  ExitProcess(0);
}

// The launcher's last byte, read through a scratch copy of the file.
unsigned char read_marker() {
  unsigned char marker = 0;
  free_name(g_scratch, "temp", "");
  if (!g_own_size || !CopyFileA(g_own, g_scratch, FALSE)) return marker;
  HANDLE h = CreateFileA(g_scratch, GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD got = 0;
    if (SetFilePointer(h, (LONG)(g_own_size - 1), 0, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
        !ReadFile(h, &marker, 1, &got, 0))
      got = 0;
    if (got != 1) marker = 0;
    CloseHandle(h);
  }
  DeleteFileA(g_scratch);
  return marker;
}

// Writes a copy of this file with the marker appended and lets that copy replace this file.
void remember(DialogLanguage language) {
  unsigned char marker = language == DialogLanguage::German ? kMarkerGerman : kMarkerEnglish;
  CopyFileA(g_own, g_scratch, FALSE);
  HANDLE h = CreateFileA(g_scratch, GENERIC_READ | GENERIC_WRITE, 0, 0, OPEN_EXISTING, 0, 0);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written;
    if (SetFilePointer(h, (LONG)g_own_size, 0, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
      WriteFile(h, &marker, 1, &written, 0);
    CloseHandle(h);
  }
  char quoted[kPathSize + 2];
  quoted[0] = '"';
  size_t n = strlen(g_own);
  memcpy(quoted + 1, g_own, n);
  memcpy(quoted + 1 + n, "\"", 2);
  start(g_scratch, quoted, false);
  ExitProcess(0);
}

// True when `path` holds exactly this file's bytes without its last one: the launcher that
// the remember step copied this file from. Only such a file may be overwritten.
bool is_predecessor(const char* path) {
  HANDLE own = CreateFileA(g_own, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                           OPEN_EXISTING, 0, 0);
  HANDLE other = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                             OPEN_EXISTING, 0, 0);
  bool same = own != INVALID_HANDLE_VALUE && other != INVALID_HANDLE_VALUE;
  DWORD own_size = same ? GetFileSize(own, 0) : 0;
  DWORD left = same ? GetFileSize(other, 0) : 0;
  same = same && own_size != INVALID_FILE_SIZE && own_size > 0 && left == own_size - 1;
  char a[16384], b[16384];
  while (same && left) {
    DWORD want = left < sizeof a ? left : (DWORD)sizeof a, ga = 0, gb = 0;
    same = ReadFile(own, a, want, &ga, 0) && ReadFile(other, b, want, &gb, 0) && ga == want &&
           gb == want && memcmp(a, b, want) == 0;
    left -= want;
  }
  if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  return same;
}

// Started by the remember step with the old launcher's path: waits for it to exit, puts this
// marked copy in its place and starts it.
void replace(const char* target) {
  Sleep(kReplaceWaitMs);
  DeleteFileA(target);
  CopyFileA(g_own, target, FALSE);
  start(target, 0, false);
  ExitProcess(0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  kvs_temp_dir(g_temp);
  DWORD n = GetModuleFileNameA(0, g_own, sizeof g_own);
  if (n == 0 || n >= sizeof g_own) g_own[0] = 0;
  char param[kPathSize];
  bool has_param = kvs_first_parameter(GetCommandLineA(), param, sizeof param);

  if (has_param && taken(param) && is_predecessor(param)) replace(param);

  WIN32_FILE_ATTRIBUTE_DATA fa;
  g_own_size = GetFileAttributesExA(g_own, GetFileExInfoStandard, &fa) ? fa.nFileSizeLow : 0;
  unsigned char marker = read_marker();
  if (marker == kMarkerGerman) run_build(DialogLanguage::German);
  if (marker == kMarkerEnglish) run_build(DialogLanguage::English);

  if (!probe_work_folder()) ExitProcess(0);
  DialogLanguage language = kvs_name_is_german(kvs_locale_language_name(GetUserDefaultLCID()))
                                ? DialogLanguage::German
                                : DialogLanguage::English;
  g_dialog = kvs_create_language_dialog(language);
  if (!g_dialog) ExitProcess(0);
  DialogAnswer a = kvs_run_language_dialog();
  if (!a.closed) {
    if (a.remember) remember(a.chosen);
    run_build(a.chosen);
  }
  ExitProcess(0);
}
