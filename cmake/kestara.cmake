include(GoogleTest)

# kestara_add_test(NAME name SOURCES a.cpp b.cpp LIBS lib... [MAIN_THREAD] [FIXTURES fixture])
# One GoogleTest binary in the preset's bin folder, each case registered with ctest. With
# MAIN_THREAD the tests run on a second thread while the process main thread runs the job pump;
# the binary then defines install_test_backend() (engine/process/native/testing/pump_main.h).
# FIXTURES: the ctest fixtures every case requires.
function(kestara_add_test)
  cmake_parse_arguments(T "MAIN_THREAD" "NAME;FIXTURES" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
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

# kestara_add_module_tests(LIBS lib... [MAIN_THREAD])
# Every tests/*_test.cpp beside the calling CMakeLists.txt becomes one test binary named after it.
function(kestara_add_module_tests)
  cmake_parse_arguments(T "MAIN_THREAD" "" "LIBS" ${ARGN})
  set(main_thread "")
  if(T_MAIN_THREAD)
    set(main_thread MAIN_THREAD)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    kestara_add_test(NAME ${name} SOURCES ${test} LIBS ${T_LIBS} ${main_thread})
  endforeach()
endfunction()
