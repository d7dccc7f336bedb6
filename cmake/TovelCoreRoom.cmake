# tovel_add_core_room(<Room> [LIBRARY <name>] [ROOMS <rooms>...] <tovel_add_module arguments>...)
#
# One room of the runtime core, TovelRuntimeCore/<Room>: the library
# TovelRuntimeCore<Room> (headers in <Room>/include/TovelRuntimeCore/<Room>/,
# sources in <Room>/src/<Room>/) and its test program
# TovelRuntimeCore<Room>Tests (<Room>/tests/<Room>/). LIBRARY names them
# otherwise: the top room's library is TovelRuntimeCore, its tests
# TovelRuntimeCoreTests. ROOMS names the rooms
# right below it; the library links them, so it can include their headers and
# those of every room under them, never a room above. Its tests may also use
# the test helpers of those rooms (their tests folders).
#
# scripts/check-core-rooms reads the ROOMS lists of these calls and fails on
# an include that reaches a room above, in sources, headers and tests alike.
function(tovel_add_core_room room)
  cmake_parse_arguments(ARG "GTK_TESTS" "LIBRARY;GLIB_LOOP_TESTS;EMBED_TEXTS;EMBED_DIR"
                        "ROOMS;DEPS;PUBLIC_DEPS;TEST_DEPS" ${ARGN})
  set(library TovelRuntimeCore${room})
  if(ARG_LIBRARY)
    set(library ${ARG_LIBRARY})
  endif()
  set_property(GLOBAL PROPERTY TOVEL_CORE_ROOM_LIBRARY_${room} ${library})
  set(room_targets)
  set(below)
  foreach(lower IN LISTS ARG_ROOMS)
    get_property(lower_library GLOBAL PROPERTY TOVEL_CORE_ROOM_LIBRARY_${lower})
    if(NOT lower_library OR NOT TARGET ${lower_library})
      message(FATAL_ERROR "Room ${room} names ${lower}, which is not added before it")
    endif()
    list(APPEND room_targets ${lower_library})
    get_property(lower_below GLOBAL PROPERTY TOVEL_CORE_ROOMS_BELOW_${lower})
    list(APPEND below ${lower} ${lower_below})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY TOVEL_CORE_ROOMS_BELOW_${room} ${below})
  set(test_includes)
  foreach(lower IN LISTS below)
    get_property(lower_dir GLOBAL PROPERTY TOVEL_CORE_ROOM_DIR_${lower})
    if(EXISTS "${lower_dir}/tests")
      list(APPEND test_includes "${lower_dir}/tests")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY TOVEL_CORE_ROOM_DIR_${room} "${CMAKE_CURRENT_SOURCE_DIR}")
  set(forwarded)
  if(ARG_GTK_TESTS)
    list(APPEND forwarded GTK_TESTS)
  endif()
  foreach(keyword IN ITEMS GLIB_LOOP_TESTS EMBED_TEXTS EMBED_DIR DEPS TEST_DEPS)
    if(DEFINED ARG_${keyword})
      list(APPEND forwarded ${keyword} ${ARG_${keyword}})
    endif()
  endforeach()
  tovel_add_module(${library}
    PUBLIC_DEPS ${room_targets} ${ARG_PUBLIC_DEPS}
    TEST_INCLUDE_DIRS ${test_includes}
    ${forwarded})
endfunction()
