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

# tamsel_uses_programs(TARGET PROGRAMS...): TARGET runs the built PROGRAMS (targets): each one's
# file reaches it as <PROGRAM>_PATH, upper case, and TARGET is built after them.
function(tamsel_uses_programs target)
  foreach(program ${ARGN})
    string(TOUPPER ${program} macro)
    target_compile_definitions(${target} PRIVATE ${macro}_PATH="$<TARGET_FILE:${program}>")
    add_dependencies(${target} ${program})
  endforeach()
endfunction()

# tamsel_test(NAME SOURCES... DEPS... [DATA] [PROGRAMS...] [ONE_PROCESS_SUITES...]): a GoogleTest
# binary registered with ctest, a test per case; only built with BUILD_TESTING. DATA hands the
# folder's tests/data to the test as TAMSEL_TEST_DATA. PROGRAMS are built programs the test runs
# (see tamsel_uses_programs). A suite in ONE_PROCESS_SUITES is one ctest test instead, its cases in
# one process, so its fixture's SetUpTestSuite does slow work (a browser start, a whole run) once.
function(tamsel_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "DATA" "" "SOURCES;DEPS;PROGRAMS;ONE_PROCESS_SUITES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  tamsel_warnings(${name})
  tamsel_uses_programs(${name} ${ARG_PROGRAMS})
  set(properties)
  if(ARG_DATA)
    set(properties PROPERTIES ENVIRONMENT "TAMSEL_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  endif()
  set(whole_suites)
  foreach(suite ${ARG_ONE_PROCESS_SUITES})
    add_test(NAME ${suite} COMMAND ${name} --gtest_filter=${suite}.*)
    list(APPEND whole_suites "${suite}.*")
  endforeach()
  set(filter)
  if(whole_suites)
    list(JOIN whole_suites ":" joined)
    set(filter TEST_FILTER "-${joined}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} ${properties})
endfunction()

# tamsel_bench(NAME SOURCES... DEPS... [PROGRAMS...]): a Google Benchmark binary; built, never run
# by ctest. PROGRAMS as for tamsel_test.
function(tamsel_bench name)
  if(NOT TAMSEL_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PROGRAMS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tamsel_warnings(${name})
  tamsel_uses_programs(${name} ${ARG_PROGRAMS})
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
