# The download helper's command-line splitting and name rules.
set(DL ${CMAKE_SOURCE_DIR}/downloader)
add_executable(download_args_fuzz download_args_fuzz.cpp ${DL}/download_rules.cpp)
target_include_directories(download_args_fuzz PRIVATE ${DL})
target_compile_options(download_args_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
target_link_options(download_args_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
