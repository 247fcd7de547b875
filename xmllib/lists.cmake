# The named linked lists: their core goes into xmlcore, their exports into xmlparser.dll.
target_sources(xmlcore PRIVATE list.cpp list_file.cpp list_xml.cpp)
if(CMAKE_CROSSCOMPILING)
  target_sources(xmlcore PRIVATE list_io_win32.cpp)
  target_sources(xmlparser PRIVATE list_dll.cpp list_xml_dll.cpp)
else()
  target_sources(xmlcore PRIVATE list_io_posix.cpp)
  target_sources(xmllib_tests PRIVATE tests/list_test.cpp tests/list_xml_test.cpp)
endif()

if(CMAKE_CROSSCOMPILING)
  # The list exports through GetProcAddress, and the export table as a whole.
  add_executable(list_wintest tests/list_wintest.cpp)
  target_link_libraries(list_wintest PRIVATE gtest_main oleaut32 kvs_wintest_support)
  kvs_wintest(list_wintest)
  add_dependencies(list_wintest xmlparser)
  add_test(NAME list_dll COMMAND list_wintest WORKING_DIRECTORY ${KVS_BIN})
  set_tests_properties(list_dll PROPERTIES LABELS win32)
endif()
