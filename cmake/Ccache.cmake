# Uses ccache as the compiler launcher when it is installed. The base directory
# is the source root, so a fresh clone in another folder still hits the cache;
# the sloppiness settings let precompiled headers be cached.
find_program(TOVEL_CCACHE ccache)
if(TOVEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      "CCACHE_NOHASHDIR=true"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${TOVEL_CCACHE}")
  message(STATUS "ccache: ${TOVEL_CCACHE}")
endif()
