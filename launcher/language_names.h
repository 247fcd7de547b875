// English names of the platform's primary language numbers, and the one decision the
// launcher takes from them.
#pragma once

// The English name of primary language `primary` (0..255), "" when there is none.
const char* kvs_language_name(unsigned primary);

// The name for a locale identifier: its low eight bits are the primary language; the region
// part is not used.
const char* kvs_locale_language_name(unsigned long lcid);

// The launcher's dialog is German exactly when the name begins with "German" (case matters).
bool kvs_name_is_german(const char* name);
