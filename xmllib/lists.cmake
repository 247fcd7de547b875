# The named linked lists: their core goes into xmlcore, their exports into xmlparser.dll.
target_sources(xmlcore PRIVATE list.cpp list_file.cpp)
if(CMAKE_CROSSCOMPILING)
  target_sources(xmlcore PRIVATE list_io_win32.cpp)
else()
  target_sources(xmlcore PRIVATE list_io_posix.cpp)
  target_sources(xmllib_tests PRIVATE tests/list_test.cpp)
endif()
