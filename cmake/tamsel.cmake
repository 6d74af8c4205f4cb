# Shared build settings for every target of the tree.

function(tamsel_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion
      -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast>
    $<$<AND:$<BOOL:${TAMSEL_WERROR}>,$<COMPILE_LANGUAGE:CXX>>:-Werror>)
endfunction()

# tamsel_library(NAME folder-relative sources... DEPS libs...)
# One static library per folder with its public headers under include/<folder>/.
function(tamsel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(tamsel::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tamsel_warnings(${name})
endfunction()

# tamsel_test_support(NAME DEPS libs...): header-only helpers that tests elsewhere in the tree share,
# under the folder's tests/support/<folder>/testing/ and included as "<folder>/testing/...". They
# sit beside the library they exercise and depend only on it and what is below it.
function(tamsel_test_support name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_library(${name} INTERFACE)
  add_library(tamsel::${name} ALIAS ${name})
  target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
endfunction()

# tamsel_test(NAME SOURCES... DEPS... [DATA]): a GoogleTest binary registered with ctest; only
# built with BUILD_TESTING. DATA hands the folder's tests/data to the test as TAMSEL_TEST_DATA.
function(tamsel_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "DATA" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  tamsel_warnings(${name})
  set(properties)
  if(ARG_DATA)
    set(properties PROPERTIES ENVIRONMENT "TAMSEL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${properties})
endfunction()

# tamsel_bench(NAME SOURCES... DEPS...): a Google Benchmark binary; built, never run by ctest.
function(tamsel_bench name)
  if(NOT TAMSEL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tamsel_warnings(${name})
endfunction()

# tamsel_fuzz(NAME SOURCES... DEPS...): a libFuzzer target, only in fuzz builds.
function(tamsel_fuzz name)
  if(NOT TAMSEL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tamsel_warnings(${name})
endfunction()
