// The launcher's language dialog.
#pragma once
#include <windows.h>

enum class DialogLanguage { German, English };

struct DialogAnswer {
  bool closed;             // the window was closed: run nothing
  DialogLanguage chosen;   // the build the clicked button stands for
  bool remember;           // the "remember" box was ticked at the click
};

// Creates the dialog in `language`: hidden, made a tool window, then shown. 0 on failure.
HWND kvs_create_language_dialog(DialogLanguage language);

// Waits for a language button or the close box. The window stays, shown, after a button
// click; the caller hides it before running a build.
DialogAnswer kvs_run_language_dialog();
