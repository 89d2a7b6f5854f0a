# The fuzz build: configured from the root with -DBRIMPLE_FUZZ=ON and clang
# (see the Makefile's fuzz target). It builds the libraries whose readers the
# targets drive, instrumented for libFuzzer with AddressSanitizer and UBSan,
# and one fuzzer program per reader. Nothing else of the project is built.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

# UBSan's function check does not build together with coverage on the
# coroutine files ("Cannot represent a difference across sections").
add_compile_options(-O1 -g1 -fno-omit-frame-pointer
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)

foreach(dir engine/tasks engine/core engine/storage zembralib/core zembralib/remoteconfig)
  add_subdirectory(${CMAKE_SOURCE_DIR}/${dir})
endforeach()
add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz)
