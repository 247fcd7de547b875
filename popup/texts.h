// The only texts of the preview; the two language builds differ in the window title alone.
#pragma once

#ifdef KVS_GERMAN
#define KVS_PREVIEW_TITLE "Vorschau"
#else
#define KVS_PREVIEW_TITLE "Preview"
#endif
#define KVS_PICTURE_FILE_SUFFIX "\\thumbnail.jpg"
