// Restores a build from the build the launcher carries whole and a patch made at build time by
// make_patch.py (the format is described there). Free of Win32 so it is tested natively.
#pragma once
#include <stddef.h>

// The length of the build the patch restores (0 for a patch without one).
size_t kvs_build_patch_size(const unsigned char* patch, size_t patch_size);

// Writes the restored build into `out` (room for kvs_build_patch_size bytes) and returns true;
// false when the patch does not fit the base (what `out` holds then is of no use).
bool kvs_apply_build_patch(const unsigned char* base, size_t base_size,
                           const unsigned char* patch, size_t patch_size, unsigned char* out);
