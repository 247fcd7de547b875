// Byte blocks linked into a program by kvs_embed() (cmake/Embed.cmake).
#pragma once

#define KVS_DECLARE_EMBEDDED(sym)              \
  extern "C" const unsigned char sym[];        \
  extern "C" const unsigned int sym##_size;
