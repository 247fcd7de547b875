# The lists' sort and loader.
add_executable(list_bench list_bench.cpp)
target_link_libraries(list_bench PRIVATE xmlcore benchmark::benchmark)
