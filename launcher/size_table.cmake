# Prints the size of every shipped binary (cmake -DBIN=<bin folder> -P size_table.cmake).
file(GLOB_RECURSE files RELATIVE ${BIN} ${BIN}/*.exe ${BIN}/*.dll)
list(FILTER files EXCLUDE REGEX "(^|/)bench_|^phases/")  # the benchmarks' own, not shipped
list(SORT files)
message("binary sizes (bytes):")
foreach(f ${files})
  file(SIZE ${BIN}/${f} size)
  string(LENGTH "${size}" len)
  math(EXPR pad "10 - ${len}")
  string(REPEAT " " ${pad} spaces)
  message("  ${spaces}${size}  ${f}")
endforeach()
