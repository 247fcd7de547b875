# The result-file writer over any reply: its walk and name rules against the creation chain.
set(RW ${CMAKE_SOURCE_DIR}/resultwriter)
set(RW_XML ${CMAKE_SOURCE_DIR}/xmllib)
add_executable(reply_files_fuzz reply_files_fuzz.cpp ${RW}/result_name.cpp
  ${RW_XML}/xml_parse.cpp ${RW_XML}/xml_query.cpp ${RW_XML}/xml_write.cpp ${RW_XML}/runtime.cpp
  ${RW_XML}/runtime_posix.cpp)
target_include_directories(reply_files_fuzz PRIVATE ${RW} ${RW}/tests ${RW_XML})
target_compile_options(reply_files_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
target_link_options(reply_files_fuzz PRIVATE ${KVS_FUZZ_FLAGS})
