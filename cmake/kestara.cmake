include(GoogleTest)

# kestara_xlib_sources(source...)
# Sources of a target's folder that include Xlib and share their target with sources that do not:
# compiled each on its own, outside the unity batches. Xlib's macros (None, Status, Success, Bool,
# True, False) would rewrite the same names in every header a later source of the batch includes;
# within one source the project's headers come before Xlib.
function(kestara_xlib_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# The headers every test file parses, compiled once per preset and shared by the test binaries.
# -Winvalid-pch (an error in CI) makes a target whose flags no longer match the shared header fail
# loudly instead of silently parsing everything again.
add_library(kestara_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
target_link_libraries(kestara_test_pch PRIVATE GTest::gtest GTest::gmock nlohmann_json::nlohmann_json)
target_precompile_headers(kestara_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <string_view> <vector>)

# kestara_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [MAIN_THREAD] [FIXTURES fixture]
#                  [PRECOMPILE header...])
# One GoogleTest binary in the preset's bin folder, each case registered with ctest. With
# MAIN_THREAD the tests run on a second thread while the process main thread runs the job pump;
# the binary then defines install_test_backend() (engine/process/native/testing/pump_main.h).
# FIXTURES: the ctest fixtures every case requires. PRECOMPILE: the binary precompiles these
# headers (its files' heavy common ones) with GoogleTest's instead of sharing kestara_test_pch.
function(kestara_add_test)
  cmake_parse_arguments(T "MAIN_THREAD" "NAME;FIXTURES" "SOURCES;LIBS;PRECOMPILE" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_PRECOMPILE)
    target_precompile_headers(${T_NAME} PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${T_PRECOMPILE})
  else()
    target_precompile_headers(${T_NAME} REUSE_FROM kestara_test_pch)
  endif()
  if(T_MAIN_THREAD)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kestara_pump_test_main GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE KESTARA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(fixtures "")
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  # One variable only: a list value would be split into separate properties here. The source
  # folder reaches the binary as KESTARA_SOURCE_DIR above.
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KESTARA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}" ${fixtures})
endfunction()

# kestara_add_e2e(NAME name SCRIPT tests/e2e/x.py [COST seconds])
# An end-to-end test in Python 3 (standard library only); it finds the programs through
# KESTARA_BIN_DIR. COST, the test's rough length on two cores, makes ctest start the long tests
# first, so a fresh tree without timing records keeps every core busy to the end.
function(kestara_add_e2e)
  cmake_parse_arguments(T "" "NAME;SCRIPT;COST" "" ${ARGN})
  add_test(NAME ${T_NAME} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/${T_SCRIPT})
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "KESTARA_BIN_DIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY};KESTARA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()

# kestara_add_module_tests(LIBS lib... [MAIN_THREAD] [PRECOMPILE header...])
# Every tests/*_test.cpp beside the calling CMakeLists.txt goes into one test binary for the module,
# named after its folder (engine/session -> engine_session_tests): the heavy libraries are linked
# once per module, and ctest still runs every case alone. With MAIN_THREAD the cases run beside the
# job pump over the model world (kestara_model_test_main).
function(kestara_add_module_tests)
  cmake_parse_arguments(T "MAIN_THREAD" "" "LIBS;PRECOMPILE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" name "${module}_tests")
  set(main_thread "")
  if(T_MAIN_THREAD)
    set(main_thread MAIN_THREAD)
    list(APPEND T_LIBS kestara_model_test_main)
  endif()
  kestara_add_test(NAME ${name} SOURCES ${tests} LIBS ${T_LIBS} PRECOMPILE ${T_PRECOMPILE} ${main_thread})
endfunction()
