# SPDX-License-Identifier: MIT
# CPack pre-build script: compresses the manual pages of every staged package
# with gzip -9n, as Debian wants them (what dh_compress does in a Debian
# build). Runs after the components are installed into the staging folder.
file(GLOB_RECURSE qf_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS qf_staged)
  if(file MATCHES "/share/man/[^/]+/[^/]+$" AND NOT file MATCHES "\\.gz$" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Compressing ${file}")
    execute_process(COMMAND gzip -9 -n -f "${file}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
