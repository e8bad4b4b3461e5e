# The project's target helpers: one place for what every shared library, test, benchmark and
# fuzz target of its kind has in common.

# dm_add_shared_library(<name> <sources...>)
# A shared library whose every symbol is resolved when it is linked. Sanitizer runtimes are
# only linked into executables, so a sanitized library keeps open references until then.
function(dm_add_shared_library name)
  add_library(${name} SHARED ${ARGN})
  if(NOT DM_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# dm_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest program; every test case becomes a CTest test, so ctest -j runs them in
# parallel. Each case gets its own scratch folders from the fixture in tests/common.
function(dm_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} dm_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 600 LABELS "${T_LABELS}"
    ENVIRONMENT "DM_TEST_BIN_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# dm_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(dm_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} dm_test_support benchmark::benchmark)
endfunction()

# dm_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; configure with CC=clang CXX=clang++ -DDM_BUILD_FUZZ=ON.
function(dm_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()
