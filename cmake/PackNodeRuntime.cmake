# cmake -DNODE=<node executable> -DVERSION=<x.y.z> -DNAME=node-v<x.y.z>-linux-<arch>
#       -DDESTINATION=<resources>/node -DSTAGING=<scratch folder> -P PackNodeRuntime.cmake
#
# Writes DESTINATION/NAME.tar.gz (top-level folder NAME with bin/node) and
# DESTINATION/.nvmrc (VERSION and a line feed); archives of other versions in
# DESTINATION are removed. The archive is written under a temporary name and
# renamed, so an interrupted build leaves no partial archive behind.
foreach(variable NODE VERSION NAME DESTINATION STAGING)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "PackNodeRuntime.cmake needs -D${variable}=...")
  endif()
endforeach()

find_program(TAR tar REQUIRED)
file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}/${NAME}/bin" "${DESTINATION}")
file(COPY_FILE "${NODE}" "${STAGING}/${NAME}/bin/node")
file(CHMOD "${STAGING}/${NAME}/bin/node"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB stale "${DESTINATION}/node-v*.tar.gz" "${DESTINATION}/*.partial")
if(stale)
  file(REMOVE ${stale})
endif()
execute_process(COMMAND "${TAR}" -czf "${DESTINATION}/${NAME}.tar.gz.partial" -C "${STAGING}" "${NAME}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${DESTINATION}/${NAME}.tar.gz.partial")
  message(FATAL_ERROR "tar could not pack ${NAME} (${result})")
endif()
file(RENAME "${DESTINATION}/${NAME}.tar.gz.partial" "${DESTINATION}/${NAME}.tar.gz")
file(WRITE "${DESTINATION}/.nvmrc" "${VERSION}\n")
file(REMOVE_RECURSE "${STAGING}")
