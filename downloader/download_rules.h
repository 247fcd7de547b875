// The download helper's rules that need no Windows: how its command line splits, what a
// result-file name says about the save dialog, the tooltip and the target path.
// Plain char strings; every function writes into caller-provided room whose size the
// matching *_size function (or the comment) gives.
#pragma once
#include <stddef.h>

// The texts that differ between the English and the German build.
struct DlStrings {
  const char* all_filter;      // filter for a name without extension, '|' separated
  const char* dialog_title;
  const char* tooltip_prefix;  // with its trailing blank
};
extern const DlStrings kDlEnglish;
extern const DlStrings kDlGerman;

// The last argument that selects open mode, byte for byte ("-D" does not).
bool dl_is_open_switch(const char* last);

// Upper bound of the arguments a command line of `len` bytes can hold (argv room).
inline size_t dl_max_args(size_t len) { return len / 2 + 2; }

// Splits `line` in place and stores pointers to the arguments after the program's own name.
// Blanks (0x20 only) separate; an item that begins with a double quote runs to the next
// double quote (or the end), both quotes dropped; quotes elsewhere are ordinary; no escapes.
// `argv` holds at least dl_max_args(strlen(line)) entries. Returns the argument count.
int dl_split_args(char* line, char** argv);

// Length of a result file's first line within `n` bytes: up to the first CR, LF or NUL.
size_t dl_line_length(const char* data, size_t n);

// The extension of an argument: after its last '.' when no '/' or '\' comes after that dot,
// up to the end or a double quote. Empty otherwise. `*len` receives its length.
const char* dl_extension(const char* arg, size_t* len);

// The save dialog's filter list with NUL separators and the closing double NUL.
// Returns the bytes used including both closing NULs; `out` holds dl_filter_size(ext_len).
inline size_t dl_filter_size(size_t ext_len) { return 3 * ext_len + 64; }
size_t dl_filter(const char* ext, size_t ext_len, const DlStrings& s, char* out);

// Splits an argument at its last '\' into the dialog's initial folder and default name.
// `folder` (room: strlen(arg) + 1) is left empty and false returned when there is no '\'.
// `name` (room: `name_room`) starts empty when the name holds a character a file name may
// not hold, or does not fit.
bool dl_dialog_place(const char* arg, char* folder, char* name, size_t name_room);

// "Downloading " (or the German prefix) and the argument, cut to 63 characters in all.
// `out` holds 64 bytes.
void dl_tooltip(const DlStrings& s, const char* arg, char* out);

// The download target: the chosen path, plus "." and the extension unless the path already
// ends with them (letter case ignored) or the extension is empty.
// `out` holds strlen(chosen) + ext_len + 2 bytes.
void dl_target(const char* chosen, const char* ext, size_t ext_len, char* out);
