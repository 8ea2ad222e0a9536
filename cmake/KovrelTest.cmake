include(GoogleTest)

# kovrel_add_test(<name> SOURCES <files>... [LIBS <targets>...] [LABELS <labels>...])
# Builds one GoogleTest executable and registers its tests with CTest.
function(kovrel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} kovrel_options GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(TARGET kovrel_wine_prefix)
    # Discovery runs the test program under Wine as soon as it is linked.
    add_dependencies(${name} kovrel_wine_prefix)
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # gtest_discover_tests loses the separators of a list passed in PROPERTIES (CMake 3.25), so the
  # labels are set by a file that CTest reads after the discovered tests.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  set(label_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_file}")
  # The Windows build runs its tests under one Wine server for the whole run.
  if(KOVREL_TEST_FIXTURES)
    file(APPEND "${label_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES FIXTURES_REQUIRED \"${KOVREL_TEST_FIXTURES}\")\nendif()\n")
  endif()
  # Tests on the X display share its screen and pointer: one at a time.
  if("gui" IN_LIST labels)
    file(APPEND "${label_file}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK xdisplay)\nendif()\n")
  endif()
endfunction()
