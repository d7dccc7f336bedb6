# tovel_add_module(<Name> [DEPS <targets>...] [PUBLIC_DEPS <targets>...]
#                  [GLIB_LOOP_TESTS <gtest filter>]
#                  [EMBED_TEXTS <namespace>::<function> [EMBED_DIR <folder>]]
#                  [TEST_INCLUDE_DIRS <folders>...])
#
# One module = one static library built from <Name>/src/**/*.cpp with its
# public headers in <Name>/include/<Name>/, and one GoogleTest executable
# <Name>Tests built from <Name>/tests/**/*.cpp, registered with CTest as
# one test per test suite, "<Suite>" (see tovel_discover_test_suites).
# Sources are collected by glob so adding a file needs no edit here.
#
# With EMBED_TEXTS, every file under <Name>/resources/ is compiled into the
# library, byte for byte, and `std::optional<std::string_view>
# <namespace>::<function>(std::string_view path)` answers it by its path
# relative to that folder (the module declares the function in a header).
# EMBED_DIR names another folder to embed instead of <Name>/resources/.
#
# TEST_INCLUDE_DIRS: more folders the test program includes from, such as the
# test helpers of the modules below.
#
# Page tests: every <Name>/tests/**/*.page.mjs is a node:test file run by
# CTest as "page.<file name>". It drives headless Chromium through
# testing/PageScripts/harness.mjs, which it imports from the path in
# TOVEL_PAGE_HARNESS; TOVEL_SOURCE_DIR and TOVEL_BINARY_DIR name the trees.
#
# Test executables of modules that link the concurrency runtime install the
# main loop named by TOVEL_MAIN_LOOP (see
# testing/TovelTesting/MainLoopSelection.cpp). The tests matching
# GLIB_LOOP_TESTS are registered a second time, as "glib.<Suite>", to run
# with the GLib main loop.
#
# Every test program's tests run with DBUS_SESSION_BUS_ADDRESS at a socket
# where no bus listens (see tovel_discover_test_suites): a test that needs a
# session bus starts its own (testing/TovelTesting/DBusDaemonTesting.hpp,
# EDSSandbox.hpp, testing/with-display).
#
# GTK_TESTS: the module's tests need the GTK desktop backend. Their program
# chooses it in its own main (testing/TovelTesting/GtkTestMain.cpp), which
# starts each test with the pointer at rest off the tests' windows, and runs
# as one CTest test, "<Name>Tests", labelled "gtk", under testing/with-display
# (a private X server, home and session bus); a module whose other tests run
# headless may add such a program of its own (tovel_add_gtk_test_program,
# as TovelRuntimeCore does with its gtktests folder). The ThreadSanitizer build
# registers none (GTK's own threads are not instrumented); the sanitizer
# build suppresses the one-time allocations of GTK and the libraries under
# it by library (cmake/lsan-gtk.supp).

# Sets <result> to TRUE when <target> is <wanted> or links it, directly or
# through other targets; to FALSE otherwise.
function(tovel_target_links result target wanted)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" current "${current}")
    if(current IN_LIST seen OR NOT TARGET "${current}")
      continue()
    endif()
    if(current STREQUAL wanted)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# Sources per unity unit, for libraries and test programs alike. Much of a
# unit's cost is the same headers parsed and the same inline functions and
# template instances generated once per unit (two neighbouring test units of
# the runtime core share some forty percent of their code), so big units pay:
# two units of six runtime-core test files cost some 130 s of processor time, the
# same twelve files in one unit 72 s, and sixteen to a unit cut the compiling
# of a clean build by more than a quarter against six. A developer rebuilding
# one file often may lower it.
set(TOVEL_UNITY_BATCH_SIZE 16 CACHE STRING "Sources compiled together in one unity unit")

# Spreads the unity sources of <target> evenly over its units, about
# TOVEL_UNITY_BATCH_SIZE to a unit: filled in order, 18 sources would make a
# unit of 16 and one of 2, and the small unit costs nearly as much as a full
# one (the headers, inline functions and template instances are the same),
# so 18 make one unit, 24 two of 12 and 40 three of 14. A target of three
# full units or more keeps full units: its last one is a small share of its
# time. Runs at the end of the target's folder, once its sources kept out of
# unity units (SKIP_UNITY_BUILD_INCLUSION) are known.
function(tovel_balance_unity_units target)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cxx|cc)$")
      continue()
    endif()
    get_source_file_property(skip "${source}" SKIP_UNITY_BUILD_INCLUSION)
    if(NOT skip)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  math(EXPR full "3 * ${TOVEL_UNITY_BATCH_SIZE}")
  if(count GREATER_EQUAL full)
    return()
  endif()
  math(EXPR units "(${count} + ${TOVEL_UNITY_BATCH_SIZE} / 2) / ${TOVEL_UNITY_BATCH_SIZE}")
  if(units LESS 1)
    set(units 1)
  endif()
  math(EXPR size "(${count} + ${units} - 1) / ${units}")
  if(size LESS 1)
    set(size 1)
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
endfunction()

# Calls tovel_balance_unity_units(<target>) at the end of the current folder.
function(tovel_balance_unity_units_later target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL tovel_balance_unity_units [[${target}]])")
endfunction()

# Two precompiled headers serve every module: one for the libraries and one
# for the test programs, each built once and reused (a header per target
# would be built some forty times). The reusing targets compile with the same
# flags; the test header is built position-independent for executables, as
# the test programs are.
add_library(tovel_pch_library OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp")
target_link_libraries(tovel_pch_library PRIVATE tovel_build_flags)
target_precompile_headers(tovel_pch_library PRIVATE "${CMAKE_CURRENT_LIST_DIR}/pch/std.hpp")
if(TOVEL_BUILD_TESTS)
  add_library(tovel_pch_test OBJECT "${CMAKE_CURRENT_LIST_DIR}/pch/empty.cpp")
  set_target_properties(tovel_pch_test PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(tovel_pch_test PRIVATE -fPIE)
  target_link_libraries(tovel_pch_test PRIVATE tovel_build_flags GTest::gtest GTest::gmock)
  target_precompile_headers(tovel_pch_test PRIVATE "${CMAKE_CURRENT_LIST_DIR}/pch/test.hpp")
endif()

# Registers the tests of test program <target> with CTest when CTest runs
# (cmake/TovelTestSuites.cmake lists them then): one CTest test per test
# suite, "<prefix><Suite>", and one per test of a death-test suite,
# "<prefix><Suite>.<Test>", each run in the target's binary folder with the
# given test properties. A process per suite rather than per test:
# starting a sanitized test program costs a quarter of a second of processor
# time or more, as much as most tests take to run.
function(tovel_discover_test_suites target)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER" "PROPERTIES" ${ARGN})
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}${ARG_PREFIX}")
  set(include_file "${base}_include.cmake")
  # Tests never reach the user's session bus (nor the services it starts,
  # whose data lie in the user's home): a program that names no bus of its
  # own gets one where no bus listens, so a call fails at once instead of
  # falling back on the runtime folder's bus. Tests that need a bus start
  # their own and point the variable at it.
  set(no_bus_address "unix:path=${CMAKE_BINARY_DIR}/no-session-bus-here")
  set(ctest_file "${base}_suites.cmake")
  set(script "${CMAKE_SOURCE_DIR}/cmake/TovelTestSuites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${ctest_file}]==]
     OR NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==]
     OR NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${script}]==]
     OR NOT [==[${ctest_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(EXECUTABLE [==[$<TARGET_FILE:${target}>]==])
    set(WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(PREFIX [==[${ARG_PREFIX}]==])
    set(FILTER [==[${ARG_FILTER}]==])
    set(PROPERTIES [==[${ARG_PROPERTIES}]==])
    set(NO_BUS_ADDRESS [==[${no_bus_address}]==])
    set(CTEST_FILE [==[${ctest_file}]==])
    include([==[${script}]==])
  endif()
  include([==[${ctest_file}]==])
else()
  add_test([==[${ARG_PREFIX}${target}_NOT_BUILT]==] [==[${ARG_PREFIX}${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Registers one node:test file run in headless Chromium as "page.<file name>".
find_program(TOVEL_NODE_EXECUTABLE node)
function(tovel_add_page_test file)
  get_filename_component(test_name "${file}" NAME)
  string(REGEX REPLACE "(\\.page)?\\.mjs$" "" test_name "${test_name}")
  add_test(NAME "page.${test_name}"
           COMMAND "${TOVEL_NODE_EXECUTABLE}" --test "${file}"
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # Each runs for many seconds: the cost makes CTest start them before the
  # short tests even without the times of an earlier run.
  set_tests_properties("page.${test_name}" PROPERTIES
    TIMEOUT 300
    COST 100
    ENVIRONMENT "TOVEL_PAGE_HARNESS=${CMAKE_SOURCE_DIR}/testing/PageScripts/harness.mjs;TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVEL_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# A program <program> whose code links <library>: when that is the whole
# runtime core, the program assembles it before main
# (testing/TovelTesting/RuntimeCoreAssembly.cpp), as the runtime's entry does.
function(tovel_assemble_runtime_core_for program library)
  if(NOT TARGET TovelRuntimeCore)
    return()
  endif()
  tovel_target_links(uses_core ${library} TovelRuntimeCore)
  if(uses_core)
    target_sources(${program} PRIVATE "${CMAKE_SOURCE_DIR}/testing/TovelTesting/RuntimeCoreAssembly.cpp")
  endif()
endfunction()

# The GTK test program of module <name> (see GTK_TESTS above).
function(tovel_add_gtk_tests name dir tests deps)
  tovel_add_gtk_test_program(${name}Tests ${name} "${dir}" "${tests}" "${deps}")
endfunction()

# A GTK test program <program> of the tests <tests> of library <library>
# (whose folder is <dir>), run as the CTest test <program> like a module's
# GTK tests; for a module whose other tests run headless.
function(tovel_add_gtk_test_program program library dir tests deps)
  add_executable(${program} ${tests} "${CMAKE_SOURCE_DIR}/testing/TovelTesting/GtkTestMain.cpp")
  tovel_assemble_runtime_core_for(${program} ${library})
  target_include_directories(${program} PRIVATE "${dir}/tests" "${dir}/src" "${CMAKE_SOURCE_DIR}/testing")
  target_link_libraries(${program} PRIVATE ${library} ${deps} PlatformGtk PkgConfig::GTK3 PkgConfig::X11
                        GTest::gtest GTest::gmock)
  target_precompile_headers(${program} REUSE_FROM tovel_pch_test)
  target_link_options(${program} PRIVATE -no-pie)
  # Six files to a unit here, as elsewhere: the tests share one display and
  # one application, and hold in any order (--gtest_shuffle).
  set_target_properties(${program} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6 UNITY_BUILD_UNIQUE_ID TOVEL_UNITY_ID)
  target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
  if(TOVEL_THREAD_SANITIZER)
    return()
  endif()
  add_test(NAME ${program}
           COMMAND "${CMAKE_SOURCE_DIR}/testing/with-display" "$<TARGET_FILE:${program}>"
           WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # The cost makes CTest start this long test first even without the times
  # of an earlier run, so that it does not end the run alone. Its tests run
  # one after another in one process: the limit is for all of them on a
  # loaded machine.
  set_tests_properties(${program} PROPERTIES
    LABELS gtk
    TIMEOUT 1500
    COST 1000
    ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVEL_DESKTOP_BACKEND=gtk;LC_ALL=de_DE.UTF-8;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan-gtk.supp:fast_unwind_on_malloc=0:print_suppressions=0")
endfunction()

function(tovel_add_module name)
  cmake_parse_arguments(ARG "GTK_TESTS" "GLIB_LOOP_TESTS;EMBED_TEXTS;EMBED_DIR"
                        "DEPS;PUBLIC_DEPS;TEST_DEPS;TEST_INCLUDE_DIRS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  if(ARG_EMBED_TEXTS)
    string(REGEX MATCH "^(.*)::([A-Za-z_][A-Za-z0-9_]*)$" matched "${ARG_EMBED_TEXTS}")
    if(NOT matched)
      message(FATAL_ERROR "EMBED_TEXTS of ${name} must be <namespace>::<function>")
    endif()
    set(embed_namespace "${CMAKE_MATCH_1}")
    set(embed_function "${CMAKE_MATCH_2}")
    set(embed_dir "${dir}/resources")
    if(ARG_EMBED_DIR)
      set(embed_dir "${ARG_EMBED_DIR}")
    endif()
    file(GLOB_RECURSE embedded CONFIGURE_DEPENDS "${embed_dir}/*")
    list(SORT embedded)
    set(embed_output "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}EmbeddedTexts.cpp")
    add_custom_command(OUTPUT "${embed_output}"
      COMMAND "${CMAKE_COMMAND}" "-DFILES=${embedded}" "-DBASE=${embed_dir}"
              "-DNAMESPACE=${embed_namespace}" "-DFUNCTION=${embed_function}" "-DOUTPUT=${embed_output}"
              -P "${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake"
      DEPENDS ${embedded} "${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake"
      COMMENT "Embedding the texts of ${embed_dir}"
      VERBATIM)
    list(APPEND srcs "${embed_output}")
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC "${dir}/include" PRIVATE "${dir}/src")
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} tovel_build_flags PRIVATE ${ARG_DEPS})
    target_precompile_headers(${name} REUSE_FROM tovel_pch_library)
    # Library sources compile many to a unit as the test files do (unity
    # builds halved the processor time of a clean build). The sources of one
    # library therefore share their anonymous namespaces within a unit: names there
    # must not repeat across the library's files (a shared helper belongs in
    # a header of the library's src folder).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVEL_UNITY_BATCH_SIZE})
    tovel_balance_unity_units_later(${name})
    target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${dir}/include")
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} tovel_build_flags)
  endif()

  if(TOVEL_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${dir}/tests/*.cpp")
    if(tests)
      tovel_target_links(uses_main_loop ${name} PlatformConcurrency)
      if(ARG_GTK_TESTS)
        tovel_add_gtk_tests(${name} "${dir}" "${tests}" "${ARG_DEPS};${ARG_TEST_DEPS}")
        return()
      endif()
      if(uses_main_loop)
        list(APPEND tests "${CMAKE_SOURCE_DIR}/testing/TovelTesting/MainLoopSelection.cpp")
      endif()
      add_executable(${name}Tests ${tests})
      tovel_assemble_runtime_core_for(${name}Tests ${name})
      target_include_directories(${name}Tests PRIVATE "${dir}/tests" "${dir}/src" "${CMAKE_SOURCE_DIR}/testing"
                                 ${ARG_TEST_INCLUDE_DIRS})
      target_link_libraries(${name}Tests PRIVATE ${name} ${ARG_DEPS} ${ARG_TEST_DEPS}
                            GTest::gtest GTest::gmock GTest::gtest_main)
      target_precompile_headers(${name}Tests REUSE_FROM tovel_pch_test)
      # A position-independent test program carries millions of relative
      # relocations (sanitizer metadata holds a pointer per check) that the
      # loader applies at every start, about a second per test process.
      # Fixed addresses need none; the code itself may stay PIE.
      target_link_options(${name}Tests PRIVATE -no-pie)
      # Test files compile many to a unit: most of a test file's cost is code
      # generated for the same templates and inline functions, once per unit.
      # Each file keeps its own helpers in `namespace TOVEL_UNITY_ID { ... }`,
      # a name unique to the file, where a plain anonymous namespace would be
      # shared with the other files of its unit.
      set_target_properties(${name}Tests PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TOVEL_UNITY_BATCH_SIZE} UNITY_BUILD_UNIQUE_ID TOVEL_UNITY_ID)
      tovel_balance_unity_units_later(${name}Tests)
      # Every file but the first of a unit counts as included, so g++ would
      # flag each use of a file's local types in a coroutine frame or member.
      target_compile_options(${name}Tests PRIVATE -Wno-subobject-linkage)
      tovel_discover_test_suites(${name}Tests
        PROPERTIES ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
      file(GLOB_RECURSE page_tests CONFIGURE_DEPENDS "${dir}/tests/*.page.mjs")
      foreach(page_test IN LISTS page_tests)
        tovel_add_page_test("${page_test}")
      endforeach()
      if(ARG_GLIB_LOOP_TESTS)
        tovel_discover_test_suites(${name}Tests
          PREFIX "glib."
          FILTER "${ARG_GLIB_LOOP_TESTS}"
          PROPERTIES ENVIRONMENT "TOVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                     ENVIRONMENT_MODIFICATION "TOVEL_MAIN_LOOP=set:glib")
      endif()
    endif()
  endif()
endfunction()
