# tovel_add_module(<Name> [DEPS <targets>...] [PUBLIC_DEPS <targets>...]
#                  [GLIB_LOOP_TESTS <gtest filter>])
#
# One module = one static library built from <Name>/src/**/*.cpp with its
# public headers in <Name>/include/<Name>/, and one GoogleTest executable
# <Name>Tests built from <Name>/tests/**/*.cpp, registered with CTest.
# Sources are collected by glob so adding a file needs no edit here.
#
# Test executables install the main loop named by TOVEL_MAIN_LOOP (see
# testing/TovelTesting/MainLoopSelection.cpp). The tests matching
# GLIB_LOOP_TESTS are registered a second time, as "glib.<Suite>.<Test>",
# to run with the GLib main loop.
function(tovel_add_module name)
  cmake_parse_arguments(ARG "" "GLIB_LOOP_TESTS" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} tovel_build_flags PRIVATE ${ARG_DEPS})
    target_precompile_headers(${name} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/std.hpp")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${dir}/include")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} tovel_build_flags)
  endif()

  if(TOVEL_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
    if(tests)
      add_executable(${name}Tests ${tests} "${CMAKE_SOURCE_DIR}/testing/TovelTesting/MainLoopSelection.cpp")
      target_include_directories(${name}Tests PRIVATE "${dir}/tests" "${dir}/src" "${CMAKE_SOURCE_DIR}/testing")
      target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_precompile_headers(${name}Tests PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/test.hpp")
      gtest_discover_tests(${name}Tests
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        PROPERTIES ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
      if(ARG_GLIB_LOOP_TESTS)
        gtest_discover_tests(${name}Tests
          DISCOVERY_MODE PRE_TEST
          TEST_PREFIX "glib."
          TEST_FILTER "${ARG_GLIB_LOOP_TESTS}"
          WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
          PROPERTIES ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                     ENVIRONMENT_MODIFICATION "TOVEL_MAIN_LOOP=set:glib")
      endif()
    endif()
  endif()
endfunction()
