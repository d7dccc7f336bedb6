# Run by CTest before the tests (see tovel_discover_test_suites in
# TovelModule.cmake): lists the tests of EXECUTABLE (those FILTER selects,
# when given) and writes to CTEST_FILE one CTest test per test suite, named
# PREFIX<Suite>, which runs the suite's tests in one process. A death-test
# suite (named "...DeathTest") keeps one CTest test per test,
# PREFIX<Suite>.<Test>: its tests fork their children from the state of the
# running process, which earlier tests of the suite must not have changed.
# Every test gets WORKING_DIRECTORY and the properties in PROPERTIES (a list
# of name-value pairs, as set_tests_properties takes them), and, unless
# PROPERTIES names a session bus, DBUS_SESSION_BUS_ADDRESS=NO_BUS_ADDRESS.
cmake_minimum_required(VERSION 3.25)

if(FILTER)
  set(filter_argument "--gtest_filter=${FILTER}")
else()
  set(filter_argument)
endif()
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests ${filter_argument}
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
endif()

# A test name in the listing holds letters, digits, "_" and "/" only; what
# follows a "#" is the parameter's text, which the filter does not use.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(tests_of_${suite})
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( *#.*)?$")
    list(APPEND tests_of_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(script "")
# The environment a test gets besides PROPERTIES': one list, written whole
# into ENVIRONMENT's value (a bracket argument keeps its semicolons).
set(extra_environment)
if(NO_BUS_ADDRESS AND NOT PROPERTIES MATCHES "DBUS_SESSION_BUS_ADDRESS=")
  list(APPEND extra_environment "DBUS_SESSION_BUS_ADDRESS=${NO_BUS_ADDRESS}")
endif()

macro(add_suite_test name filter)
  string(APPEND script
    "add_test([==[${name}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]")
  set(environment_pending "${extra_environment}")
  set(next_is_environment FALSE)
  foreach(property IN LISTS PROPERTIES)
    if(next_is_environment AND environment_pending)
      string(APPEND property ";${environment_pending}")
      set(environment_pending)
    endif()
    set(next_is_environment FALSE)
    if(property STREQUAL "ENVIRONMENT")
      set(next_is_environment TRUE)
    endif()
    string(APPEND script " [==[${property}]==]")
  endforeach()
  if(environment_pending)
    string(APPEND script " [==[ENVIRONMENT]==] [==[${environment_pending}]==]")
  endif()
  string(APPEND script ")\n")
endmacro()

foreach(suite IN LISTS suites)
  if(suite MATCHES "DeathTest(/|$)")
    foreach(test IN LISTS tests_of_${suite})
      add_suite_test("${PREFIX}${suite}.${test}" "${suite}.${test}")
      string(APPEND script
        "set_tests_properties([==[${PREFIX}${suite}.${test}]==] PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endforeach()
  elseif(FILTER)
    # Only the suite's tests the filter selected.
    list(TRANSFORM tests_of_${suite} PREPEND "${suite}." OUTPUT_VARIABLE selected)
    list(JOIN selected ":" selected)
    add_suite_test("${PREFIX}${suite}" "${selected}")
  else()
    add_suite_test("${PREFIX}${suite}" "${suite}.*")
  endif()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
