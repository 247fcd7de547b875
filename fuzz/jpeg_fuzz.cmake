# The preview's JPEG decoder, against the system's libjpeg.
find_package(JPEG REQUIRED)
add_executable(jpeg_decode_fuzz jpeg_decode_fuzz.cpp ${CMAKE_SOURCE_DIR}/popup/jpeg_decode.cpp)
target_include_directories(jpeg_decode_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/popup)
target_link_libraries(jpeg_decode_fuzz PRIVATE JPEG::JPEG)
target_compile_options(jpeg_decode_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
target_link_options(jpeg_decode_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
