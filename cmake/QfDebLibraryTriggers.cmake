# SPDX-License-Identifier: MIT
# CPack post-build script: the public library's package runs ldconfig
# through dpkg's trigger (its control file `triggers`, given with the
# package's extra control files) as Debian wants, not through the postinst
# and postrm that CPack 3.25 writes for every library in /usr/lib; those two
# scripts are taken out of the package again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_QF_LIBRARY_PACKAGE}_.*\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/qf-relink-${CPACK_QF_LIBRARY_PACKAGE}")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${tree}" "${deb}" OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
