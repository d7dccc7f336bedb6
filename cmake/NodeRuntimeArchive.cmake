# The Node runtime the runtime core carries in its resources. The build packs
# the machine's own node (found on PATH when the build is configured) as
#   <build>/resources/macos-app_TovelRuntimeCore.bundle/node/node-v<version>-linux-<arch>.tar.gz
# whose single top-level folder holds bin/node, with the bare version ("20.11.1",
# without node's leading "v") in ".nvmrc" beside it. <arch> is Node's name for
# the processor: x64 for x86_64, arm64 for aarch64. The runtime bundle copies
# the resources folder; tests read it through TOVEL_RUNTIME_RESOURCES_DIR.
#
# Defines the target TovelNodeRuntimeArchive and the variable
# TOVEL_RUNTIME_RESOURCES_DIR.

find_program(TOVEL_NODE_EXECUTABLE node)
if(NOT TOVEL_NODE_EXECUTABLE)
  message(FATAL_ERROR "node was not found on PATH: the runtime carries the machine's Node runtime (install nodejs)")
endif()
file(REAL_PATH "${TOVEL_NODE_EXECUTABLE}" _tovel_node_file)
execute_process(COMMAND "${_tovel_node_file}" --version
  OUTPUT_VARIABLE _tovel_node_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tovel_node_result)
if(NOT _tovel_node_result EQUAL 0 OR NOT _tovel_node_version MATCHES "^v([0-9]+\\.[0-9]+\\.[0-9]+)$")
  message(FATAL_ERROR "${_tovel_node_file} --version gave \"${_tovel_node_version}\", not a Node version")
endif()
set(_tovel_node_version "${CMAKE_MATCH_1}")

execute_process(COMMAND uname -m OUTPUT_VARIABLE _tovel_machine OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_tovel_machine STREQUAL "x86_64" OR _tovel_machine STREQUAL "amd64")
  set(_tovel_node_arch x64)
elseif(_tovel_machine STREQUAL "aarch64" OR _tovel_machine STREQUAL "arm64")
  set(_tovel_node_arch arm64)
else()
  set(_tovel_node_arch "${_tovel_machine}")
endif()

set(TOVEL_RUNTIME_RESOURCES_DIR "${CMAKE_BINARY_DIR}/resources")
set_property(GLOBAL PROPERTY TOVEL_RUNTIME_RESOURCES_DIR "${TOVEL_RUNTIME_RESOURCES_DIR}")
set(_tovel_node_resources "${TOVEL_RUNTIME_RESOURCES_DIR}/macos-app_TovelRuntimeCore.bundle/node")
set(_tovel_node_name "node-v${_tovel_node_version}-linux-${_tovel_node_arch}")
message(STATUS "Node runtime archive: ${_tovel_node_name} from ${_tovel_node_file}")

add_custom_command(
  OUTPUT "${_tovel_node_resources}/${_tovel_node_name}.tar.gz" "${_tovel_node_resources}/.nvmrc"
  COMMAND "${CMAKE_COMMAND}"
          "-DNODE=${_tovel_node_file}" "-DVERSION=${_tovel_node_version}" "-DNAME=${_tovel_node_name}"
          "-DDESTINATION=${_tovel_node_resources}" "-DSTAGING=${CMAKE_CURRENT_BINARY_DIR}/node-runtime-staging"
          -P "${CMAKE_CURRENT_LIST_DIR}/PackNodeRuntime.cmake"
  DEPENDS "${_tovel_node_file}" "${CMAKE_CURRENT_LIST_DIR}/PackNodeRuntime.cmake"
  COMMENT "Packing the Node runtime ${_tovel_node_name}"
  VERBATIM)
add_custom_target(TovelNodeRuntimeArchive ALL
  DEPENDS "${_tovel_node_resources}/${_tovel_node_name}.tar.gz" "${_tovel_node_resources}/.nvmrc")
# A replaced node (another version) configures the build again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_tovel_node_file}")
