# Install layout and the Debian package.
#
# The module, its two platform libraries and the host program share one
# folder, where the module finds the libraries through $ORIGIN and qfimg finds
# the module beside itself; bin/qfimg is a link into that folder.
include(GNUInstallDirs)

set(QF_INSTALL_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/qf_img)

install(TARGETS qf_img hd_core kt_ut
        LIBRARY DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qf_img
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-integration.md ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.cpp
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT runtime)

if(TARGET qfimg)
  install(TARGETS qfimg RUNTIME DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT runtime)
  file(RELATIVE_PATH qf_bin_to_module /${CMAKE_INSTALL_BINDIR} /${QF_INSTALL_MODULE_DIR})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${qf_bin_to_module}/qfimg\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qfimg\" SYMBOLIC)"
    COMPONENT runtime)
endif()
if(TARGET minimal_host)
  install(TARGETS minimal_host RUNTIME DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME libqf-img)
set(CPACK_PACKAGE_VENDOR "libqf_img developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GEM Bitmap (IMG) reader module for document-processing hosts, and qfimg")
set(CPACK_PACKAGE_CONTACT "libqf_img developers <dev@libqf-img.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module's platform libraries come with the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QF_OUTPUT_DIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
