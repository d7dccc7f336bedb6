# tovel_add_module(<Name> [DEPS <targets>...] [PUBLIC_DEPS <targets>...])
#
# One module = one static library built from <Name>/src/**/*.cpp with its
# public headers in <Name>/include/<Name>/, and one GoogleTest executable
# <Name>Tests built from <Name>/tests/**/*.cpp, registered with CTest.
# Sources are collected by glob so adding a file needs no edit here.
function(tovel_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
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
      add_executable(${name}Tests ${tests})
      target_include_directories(${name}Tests PRIVATE "${dir}/tests" "${dir}/src" "${CMAKE_SOURCE_DIR}/testing")
      target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_precompile_headers(${name}Tests PRIVATE "${CMAKE_SOURCE_DIR}/cmake/pch/test.hpp")
      gtest_discover_tests(${name}Tests
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
        PROPERTIES ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
    endif()
  endif()
endfunction()
