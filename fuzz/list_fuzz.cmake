# The list-file loader.
set(XL ${CMAKE_SOURCE_DIR}/xmllib)
add_executable(list_load_fuzz list_load_fuzz.cpp ${XL}/list.cpp ${XL}/list_file.cpp
  ${XL}/list_io_posix.cpp ${XL}/runtime.cpp ${XL}/runtime_posix.cpp)
target_include_directories(list_load_fuzz PRIVATE ${XL})
target_compile_options(list_load_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
target_link_options(list_load_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
