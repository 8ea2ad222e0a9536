# Running the Windows tests on the build machine under Wine. The build tree gets its own Wine prefix,
# made by a build step; CTest and GoogleTest's discovery run every .exe through the wrapper below.

find_program(KOVREL_WINE wine)
find_program(KOVREL_WINESERVER wineserver)
if(NOT KOVREL_WINE OR NOT KOVREL_WINESERVER)
  message(STATUS "Wine not found: the Windows tests are built but cannot be run here")
  return()
endif()

set(KOVREL_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine/prefix)
set(KOVREL_WINE_RUN ${PROJECT_BINARY_DIR}/wine/run)
file(CONFIGURE OUTPUT ${KOVREL_WINE_RUN} CONTENT [=[
#!/bin/sh
# Runs a Windows program of this build tree under Wine, in the tree's own prefix, with a time limit.
export WINEPREFIX="@KOVREL_WINE_PREFIX@"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's server and its own services outlive the program that starts them and keep that program's
# streams, and with them the pipe of whoever reads its output (a build step, CTest). So when no server
# runs, one is started here without those streams, lingering a few seconds after the last program,
# and the services with it.
if "@KOVREL_WINESERVER@" -p3 </dev/null >/dev/null 2>&1; then
  timeout -k 5 60 "@KOVREL_WINE@" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
exec timeout -k 5 "${KOVREL_WINE_TIMEOUT:-300}" "@KOVREL_WINE@" "$@"
]=] @ONLY)
file(CHMOD ${KOVREL_WINE_RUN} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KOVREL_WINE_RUN})

add_custom_command(OUTPUT ${KOVREL_WINE_PREFIX}/.ready
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-prefix.sh ${KOVREL_WINE_PREFIX}
  COMMENT "Creating the Wine prefix of the build tree"
  VERBATIM)
add_custom_target(kovrel_wine_prefix DEPENDS ${KOVREL_WINE_PREFIX}/.ready)

# One Wine server for the whole test run instead of one per test program: tests that require the
# fixture `wine` get it started first and stopped at the end.
# A server left from an interrupted run is ended first (a second persistent one would not start).
# Wine's own services (started with the first program) live as long as the server and inherit that
# program's streams: they are started here with theirs on /dev/null, since CTest waits for the streams
# of each test to close.
add_test(NAME wine_server_start COMMAND sh -c
  "export WINEPREFIX='${KOVREL_WINE_PREFIX}'; { wineserver -k; wineserver -w; wineserver -p && '${KOVREL_WINE_RUN}' cmd /c exit; } >/dev/null 2>&1")
add_test(NAME wine_server_stop COMMAND sh -c "WINEPREFIX='${KOVREL_WINE_PREFIX}' wineserver -k; exit 0")
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine LABELS "unit;e2e;gui")
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;e2e;gui")
set(KOVREL_TEST_FIXTURES wine)

# kovrel_add_wine_e2e_test(<name> <module> [TIMEOUT <s>] [LABELS <l>...] [LOCKS <r>...] [PREFIX <cmd>...]
#                          [ENV <var=value>...])
# A python3 test module of the calling folder that runs this tree's Windows programs under Wine, in
# the tree's prefix and under its one server. It finds kovrel.exe, the Wine wrapper and the prefix in
# its environment; PREFIX goes before `python3 -m unittest`.
function(kovrel_add_wine_e2e_test name module)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;LOCKS;PREFIX;ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 180)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS e2e)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_PREFIX} python3 -m unittest -v ${module}
           WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  set(environment "KOVREL_EXE=$<TARGET_FILE:kovrel>" "KOVREL_WINE_RUN=${KOVREL_WINE_RUN}"
      "WINEPREFIX=${KOVREL_WINE_PREFIX}" "PYTHONDONTWRITEBYTECODE=1" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    FIXTURES_REQUIRED "${KOVREL_TEST_FIXTURES}" ENVIRONMENT "${environment}")
  if(ARG_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_LOCKS}")
  endif()
endfunction()
