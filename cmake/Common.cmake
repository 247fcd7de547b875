# Flags and output places shared by every program of the project.

# Where the Windows binaries land: shared ones in bin/, language builds in bin/en and bin/de.
set(KVS_BIN ${CMAKE_BINARY_DIR}/bin)

# Release flags for everything shipped: small, static, no exceptions, no runtime DLLs.
function(kvs_ship target)
  target_compile_options(${target} PRIVATE -Os -ffunction-sections -fdata-sections
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables>)
  target_link_options(${target} PRIVATE -static -s -Wl,--gc-sections -Wl,--enable-stdcall-fixup)
endfunction()

# kvs_output(<target> <subdir>): put the binary in bin/<subdir> ("" for bin/ itself).
function(kvs_output target subdir)
  if(subdir STREQUAL "")
    set(dir ${KVS_BIN})
  else()
    set(dir ${KVS_BIN}/${subdir})
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${dir} LIBRARY_OUTPUT_DIRECTORY ${dir} PREFIX "")
  # Every shipped binary must import only Windows' own DLLs.
  add_test(NAME imports_${target}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/harness/check-imports.sh $<TARGET_FILE:${target}>)
  set_tests_properties(imports_${target} PROPERTIES LABELS "win32;imports")
endfunction()

# Windows-side test programs: static so they need no MinGW DLL under Wine.
function(kvs_wintest target)
  target_link_options(${target} PRIVATE -static)
endfunction()
