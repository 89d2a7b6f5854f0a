# Project-wide helpers for libraries, tests and benchmarks.

set(BRIMPLE_WARNINGS -Wall -Wextra)

# Sanitizer reports need file and line only: minimal debug information keeps
# these builds quicker.
if(BRIMPLE_SANITIZE)
  add_compile_options(-g1)
endif()
if(BRIMPLE_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # clang's UBSan function check cannot be emitted for the coroutine files
  # ("Cannot represent a difference across sections").
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fno-sanitize=function)
  endif()
elseif(BRIMPLE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(BRIMPLE_SANITIZE)
  message(FATAL_ERROR "BRIMPLE_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Every build but the sanitizer and fuzz builds is built as Debian builds its
# own packages (the flags of dpkg-buildflags): fortified library calls, the
# stack protector, and relocations read-only and bound at start. The
# development build is then what is shipped, and the packages are made from
# its objects (packaging/CMakeLists.txt).
if(NOT BRIMPLE_SANITIZE AND NOT BRIMPLE_FUZZ)
  # Fortification needs the optimiser: not in a Debug build.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong -Wformat
                      -Werror=format-security)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # Nothing of the build machine's folders in what is shipped (__FILE__,
  # debug information): source paths become relative.
  add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/= -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
endif()

# brimple_library(name SOURCES ... [DEPS ...]): one static library per subsystem folder.
# Include paths are rooted at the source tree: #include "zembralib/engine/core/GameObject.h".
function(brimple_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(${name} PRIVATE ${BRIMPLE_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# brimple_test(name SOURCES ... DEPS ... [SANITIZE address thread]):
# one GoogleTest program registered with CTest. In a sanitizer build only the
# programs that list that sanitizer are built (target brimple_sanitizer_tests).
set_property(GLOBAL PROPERTY BRIMPLE_SANITIZER_TESTS "")
function(brimple_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;SANITIZE;LABELS" ${ARGN})
  if(NOT BRIMPLE_BUILD_TESTS)
    return()
  endif()
  if(BRIMPLE_SANITIZE)
    if(NOT BRIMPLE_SANITIZE IN_LIST ARG_SANITIZE)
      return()
    endif()
    set_property(GLOBAL APPEND PROPERTY BRIMPLE_SANITIZER_TESTS ${name})
  endif()
  # One main for every test program: it finds the source tree when the
  # program runs outside ctest (tests/support/TestMain.cpp).
  if(NOT TARGET brimple_test_main)
    add_library(brimple_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
    target_compile_options(brimple_test_main PRIVATE ${BRIMPLE_WARNINGS})
    target_compile_definitions(brimple_test_main PRIVATE BRIMPLE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(brimple_test_main PUBLIC GTest::gtest)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${BRIMPLE_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} brimple_test_main GTest::gtest Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
    # Endpoints off unless a test points them at a server of its own: no
    # test reaches a backend that happens to run on the developer's machine.
    ENVIRONMENT "BRIMPLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};ALSOFT_DRIVERS=null;BRIMPLE_CONFIG_URL=;BRIMPLE_LOGGING_URL=;BRIMPLE_GEO_URL=")
endfunction()

# brimple_bench(name SOURCES ... DEPS ...): a Google Benchmark program (not in sanitizer builds).
function(brimple_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(BRIMPLE_SANITIZE OR NOT BRIMPLE_BUILD_BENCH)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/bench/support/QuietLog.cpp)
  target_compile_options(${name} PRIVATE ${BRIMPLE_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  # The source tree (shipped assets, settings documents) when BRIMPLE_SOURCE_DIR
  # is not set, so a benchmark runs from any folder.
  target_compile_definitions(${name} PRIVATE BRIMPLE_SOURCE_DIR_FALLBACK="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} engine_core benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY BRIMPLE_BENCHES ${name})
endfunction()

function(brimple_finish_sanitizer_targets)
  get_property(tests GLOBAL PROPERTY BRIMPLE_SANITIZER_TESTS)
  add_custom_target(brimple_sanitizer_tests)
  if(tests)
    add_dependencies(brimple_sanitizer_tests ${tests})
  endif()
  get_property(benches GLOBAL PROPERTY BRIMPLE_BENCHES)
  add_custom_target(brimple_benches)
  if(benches)
    add_dependencies(brimple_benches ${benches})
  endif()
endfunction()

# Endpoints a program uses when neither the command line nor the environment
# names one. Empty means none: that service is off and the program runs from
# its local data. The development program (brimple of a development build)
# defaults to the development backend on loopback (make run); the packaged
# program (brimple-packaged beside it, or brimple of a packaging build) to
# none, so a player's game never calls a backend on the player's own machine:
# give the studio's endpoints with the BRIMPLE_PACKAGE_*_URL options, or
# BRIMPLE_DEFAULT_*_URL in a packaging build
# (make package CMAKE_FLAGS="-DBRIMPLE_DEFAULT_LOGGING_URL=https://...").
if(BRIMPLE_PACKAGING)
  set(BRIMPLE_ENDPOINT_DEFAULT "")
else()
  set(BRIMPLE_ENDPOINT_DEFAULT "http://127.0.0.1:8080")
endif()
set(BRIMPLE_DEFAULT_CONFIG_URL "${BRIMPLE_ENDPOINT_DEFAULT}" CACHE STRING "Default remote configuration endpoint")
set(BRIMPLE_DEFAULT_LOGGING_URL "${BRIMPLE_ENDPOINT_DEFAULT}" CACHE STRING "Default telemetry endpoint")
set(BRIMPLE_DEFAULT_GEO_URL "${BRIMPLE_ENDPOINT_DEFAULT}" CACHE STRING "Default country lookup endpoint")
if(NOT BRIMPLE_PACKAGING)
  set(BRIMPLE_PACKAGE_CONFIG_URL "" CACHE STRING "The packaged game's default remote configuration endpoint")
  set(BRIMPLE_PACKAGE_LOGGING_URL "" CACHE STRING "The packaged game's default telemetry endpoint")
  set(BRIMPLE_PACKAGE_GEO_URL "" CACHE STRING "The packaged game's default country lookup endpoint")
endif()

# brimple_endpoints(name config logging geo): a one-object library defining
# brimple::kDefaultEndpoints (game/DefaultEndpoints.h).
function(brimple_endpoints name config logging geo)
  set(ENDPOINT_CONFIG "${config}")
  set(ENDPOINT_LOGGING "${logging}")
  set(ENDPOINT_GEO "${geo}")
  set(source ${CMAKE_BINARY_DIR}/generated/endpoints/${name}.cpp)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/DefaultEndpoints.cpp.in ${source} @ONLY)
  add_library(${name} STATIC ${source})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# Where an install puts the SDK's library, CMake package and pkg-config file:
# lib/<multiarch triplet> (lib/x86_64-linux-gnu) where the system has one,
# as the packages want it (they are made from the same install rules), else
# GNUInstallDirs' answer for the prefix.
include(GNUInstallDirs)
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(ZEMBRALIB_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(ZEMBRALIB_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()

# The version the build stamps into the program.
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildInfo.h.in ${CMAKE_BINARY_DIR}/generated/BuildInfo.h @ONLY)
