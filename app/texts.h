// The texts that differ between the English and the German build (Windows-1252 bytes).
#pragma once

#ifdef KVS_LANG_DE
#define KVS_TEXT_SEARCH "Suchen"
#define KVS_TEXT_CLEAR_CACHE "Cache leeren"
#define KVS_TEXT_HOMEPAGE "Homepage"
#define KVS_TEXT_OPEN "\xd6" "ffnen"
#define KVS_TEXT_DOWNLOAD "Speichern"
#define KVS_TEXT_PREVIEW "Vorschau"
#else
#define KVS_TEXT_SEARCH "Search"
#define KVS_TEXT_CLEAR_CACHE "Clear cache"
#define KVS_TEXT_HOMEPAGE "Homepage"
#define KVS_TEXT_OPEN "Open"
#define KVS_TEXT_DOWNLOAD "Download"
#define KVS_TEXT_PREVIEW "Preview"
#endif

#define KVS_CAPTION " KorvaneVideoSearch v1.4"
