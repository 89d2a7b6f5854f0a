# The fuzz build: configured from the root with -DBRIMPLE_FUZZ=ON and clang
# (see the Makefile's fuzz target). The engine's and the library's folders
# are read for their library targets, but only what the fuzz programs link
# is built, instrumented for libFuzzer with AddressSanitizer and UBSan.
# The game, the program, the tests and the tools are not part of it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

# UBSan's function check does not build together with coverage on the
# coroutine files ("Cannot represent a difference across sections").
add_compile_options(-O1 -g1 -fno-omit-frame-pointer
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

file(GLOB_RECURSE BRIMPLE_FUZZ_LIBRARY_LISTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/packages/*/CMakeLists.txt
  ${CMAKE_SOURCE_DIR}/zembralib/*/CMakeLists.txt)
list(SORT BRIMPLE_FUZZ_LIBRARY_LISTS)
foreach(list_file IN LISTS BRIMPLE_FUZZ_LIBRARY_LISTS)
  get_filename_component(dir ${list_file} DIRECTORY)
  add_subdirectory(${dir} EXCLUDE_FROM_ALL)
endforeach()
add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz)
