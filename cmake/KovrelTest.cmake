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
  gtest_discover_tests(${name} PROPERTIES LABELS "${labels}" FIXTURES_REQUIRED "${KOVREL_TEST_FIXTURES}"
                       DISCOVERY_TIMEOUT 60)
endfunction()
