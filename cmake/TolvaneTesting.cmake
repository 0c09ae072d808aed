# Test and benchmark helpers.
#
# tolvane_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [JUCE] [DISPLAY] [SERIAL] [TIMEOUT s])
#   A GoogleTest program whose cases CTest lists one by one.
#   LABELS: any of unit, process, gui, slow, plus `asan` / `tsan` to run the program again in the
#           sanitizer builds (in a sanitizer build, programs without that label are not built; the
#           ASan+UBSan build still defines them outside `all`, since its folders are the normal
#           build's and set properties on them).
#   JUCE:   use the JUCE-aware main (message manager up, message loop helpers); otherwise plain gtest_main.
#   DISPLAY: the program opens real windows; it runs on an X server of its own
#           (scripts/with-private-display.sh).
#   SERIAL: its cases run alone (they look at machine-wide state, such as the running processes).
#   In the ASan+UBSan build every such program runs with the options of
#   testing/src/AsanDefaultOptions.cpp.
# tolvane_add_benchmark(<name> SOURCES ... [LIBS ...])
#   A Google Benchmark program under bench/ conventions (built in the normal build only).

find_package(GTest REQUIRED)
include(GoogleTest)

include(TolvaneSharedPch)

function(tolvane_add_gtest name)
  cmake_parse_arguments(ARG "JUCE;DISPLAY;SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(TOLVANE_SANITIZER STREQUAL "address" AND NOT "asan" IN_LIST ARG_LABELS)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  if(TOLVANE_SANITIZER STREQUAL "thread" AND NOT "tsan" IN_LIST ARG_LABELS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tolvane::testkit tolvane::test_warnings ${ARG_LIBS} GTest::gmock)
  if(TOLVANE_SANITIZER STREQUAL "address")
    target_link_libraries(${name} PRIVATE tolvane_asan_default_options)
  endif()
  set_property(GLOBAL APPEND PROPERTY TOLVANE_TEST_PROGRAMS ${name})
  if(ARG_JUCE)
    target_link_libraries(${name} PRIVATE tolvane::juce_test_main)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  if(ARG_DISPLAY)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/with-private-display.sh")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    TEST_LIST ${name}_TESTS
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens a list of labels into its property list, so the labels are set
  # by an include file of our own that CTest reads after the discovered tests.
  set(extra "")
  if(ARG_SERIAL)
    set(extra " RUN_SERIAL TRUE")
  endif()
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\"${extra})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()

find_package(benchmark QUIET)
function(tolvane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(TOLVANE_SANITIZER STREQUAL "address")
    # Defined for the folders that set its properties, never built there.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  if(NOT TOLVANE_SANITIZER STREQUAL "" OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark tolvane::warnings ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
