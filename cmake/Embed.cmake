# kvs_embed(<target> <symbol> <file> [<producing target>])
# Links <file> into <target> byte for byte. The bytes appear as
# `extern "C" const unsigned char <symbol>[]` and `extern "C" const unsigned int <symbol>_size`
# (KVS_DECLARE_EMBEDDED in common/embedded.h). <target> is relinked whenever <file> changes;
# give the producing target when the file is built here, so it is built first.
function(kvs_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${target}_${symbol}.S)
  # i686 Windows gives C symbols a leading underscore.
  file(WRITE ${asm}
"    .section .rdata,\"dr\"
    .globl _${symbol}
    .globl _${symbol}_size
    .p2align 4
_${symbol}:
    .incbin \"${file}\"
_${symbol}_end:
    .p2align 2
_${symbol}_size:
    .long _${symbol}_end - _${symbol}
")
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE ${asm})
  if(ARGC GREATER 3)
    add_dependencies(${target} ${ARGV3})
  endif()
endfunction()
