// Small Win32 helpers shared by the programs: the temporary folder, folder deletion and
// starting a child program the way every program of the system does it.
#pragma once
#include <windows.h>

// <temp>: GetTempPathA, in its long form when the kernel exports GetLongPathNameA.
// Ends with a backslash. `out` holds at least MAX_PATH + 1 bytes.
void kvs_temp_dir(char* out);

// Deletes every plain file matching "*.*" in `folder`; subfolders too when `recursive`;
// then removes the folder itself. Failures are silent and stop nothing.
void kvs_delete_folder(const char* folder, bool recursive);

// Starts `program` with the command line "\"program\"" or "\"program\" params" (and the
// `extra_blanks` text between them when given). On failure the shell's "Open" verb gets the
// file with the same parameters. `dir` is the working directory (0: inherited).
// `wait`: waits without limit for the started process. Returns false when nothing started.
struct KvsStart {
  const char* program;
  const char* params;  // 0 or "" for none
  const char* dir;     // 0: inherit; for the shell fallback 0 means the program's own folder
  int show;            // SW_ value
  bool wait;
  bool no_window;      // hidden and detached: CREATE_NO_WINDOW | DETACHED_PROCESS
  void (*started)();   // 0, or called once the process runs, before any wait
};
bool kvs_start(const KvsStart& s);

// Hands `address` to the shell's "Open" verb. Returns false when the shell refused.
bool kvs_shell_open(const char* address);

// The shell's library, loaded at its first use rather than with the program: most starts never
// need it, and it and what it pulls in cost a good part of a bare program's start. 0 when it
// cannot be loaded.
HMODULE kvs_shell32();
