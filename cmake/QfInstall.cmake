# SPDX-License-Identifier: MIT
# Install layout, the packages for builds (pkg-config, CMake) and the Debian
# packages.
#
# Components, one Debian package each:
#   runtime  libqf-img      the module and its platform libraries, in their
#                           private folder, where the module finds them
#                           through $ORIGIN
#   dev      libqf-img-dev  headers, qf_img.pc, the CMake package, the host
#                           integration guide and the example hosts' sources
#   tool     qfimg          the host program (in the module's folder, where it
#                           finds the module; bin/qfimg links to it), and
#                           whatever else is installed with COMPONENT tool
#                           (its manual page and shell completion)
#   pixbuf   gem-pixbuf-loader  the gdk-pixbuf loader in gdk-pixbuf's loader
#                           folder, the MIME type and the thumbnailer entry
#                           (when the loader is built: QF_BUILD_PIXBUF_LOADER)
# The folders are QfInstallDirs.cmake's.
include(CMakePackageConfigHelpers)

set(QF_DEB_RUNTIME libqf-img)
set(QF_DEB_DEV libqf-img-dev)
set(QF_DEB_TOOL qfimg)
set(QF_DEB_PIXBUF gem-pixbuf-loader)
set(qf_components runtime dev tool)
if(TARGET qf_pixbuf_loader)
  list(APPEND qf_components pixbuf)
endif()

# --- runtime
install(TARGETS qf_img hd_core kt_ut LIBRARY DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT runtime)

# --- dev
install(DIRECTORY ${QF_MODULE_INCLUDE_DIR}/qf_img DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config: include flags and the module's folder. pkg-config does not
# clean up a path relative to the .pc file, so the prefix is the install's
# own, written at install time (/usr in the Debian packages).
set(QF_PC_PREFIX "%QF_PC_PREFIX%")
configure_file(${PROJECT_SOURCE_DIR}/cmake/qf_img.pc.in ${CMAKE_BINARY_DIR}/qf_img.pc.in @ONLY)
install(CODE "
  file(READ \"${CMAKE_BINARY_DIR}/qf_img.pc.in\" pc)
  string(REPLACE \"%QF_PC_PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/pkgconfig/qf_img.pc\" \"\${pc}\")"
  COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/qf_img.pc DESTINATION ${QF_INSTALL_PKGCONFIG_DIR} COMPONENT dev)

# CMake: find_package(qf_img) gives qf_img::headers and qf_img_MODULE.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qf_img-config.cmake.in
  ${CMAKE_BINARY_DIR}/qf_img-config.cmake
  INSTALL_DESTINATION ${QF_INSTALL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QF_INSTALL_MODULE_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qf_img-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/qf_img-config.cmake ${CMAKE_BINARY_DIR}/qf_img-config-version.cmake
        DESTINATION ${QF_INSTALL_CMAKE_DIR} COMPONENT dev)

set(qf_dev_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QF_DEB_DEV})
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-integration.md ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${qf_dev_doc} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/minimal_host.cpp
        DESTINATION ${qf_dev_doc}/examples COMPONENT dev)

# --- tool
if(TARGET qfimg)
  install(TARGETS qfimg RUNTIME DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT tool)
  file(RELATIVE_PATH qf_bin_to_module /${CMAKE_INSTALL_BINDIR} /${QF_INSTALL_MODULE_DIR})
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"${qf_bin_to_module}/qfimg\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/qfimg\" SYMBOLIC)"
    COMPONENT tool)
endif()

# --- every package's copyright file and changelog (a native package: one
# changelog, gzip -9n as Debian wants it). The entry's date is the build's
# (SOURCE_DATE_EPOCH when set).
string(TIMESTAMP QF_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
# The packages' maintainer: whoever builds packages for a distribution sets it
# (-DQF_PACKAGE_MAINTAINER="Name <address>"); the default is a placeholder.
set(QF_PACKAGE_MAINTAINER "libqf_img developers <dev@libqf-img.example.org>"
    CACHE STRING "Maintainer named in the Debian packages (Name <address>)")
set(QF_MAINTAINER "${QF_PACKAGE_MAINTAINER}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/deb/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/deb/copyright @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/deb/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/deb/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(component ${qf_components})
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_BINARY_DIR}/deb/copyright ${CMAKE_BINARY_DIR}/deb/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QF_DEB_${upper}} COMPONENT ${component})
endforeach()

# --- Debian packages: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME ${QF_DEB_RUNTIME})
set(CPACK_PACKAGE_VENDOR "libqf_img developers")
set(CPACK_PACKAGE_CONTACT "${QF_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Manual pages are shipped gzip -9n compressed, whoever installs them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QfDebCompressManPages.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${qf_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module's platform libraries come with the runtime package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${QF_OUTPUT_DIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_PIXBUF_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QF_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "GEM Bitmap (IMG) reader module for document-processing hosts
libqf_img.so is a file-format filter module that a document-processing host
loads at run time to read raster images in the GEM Bitmap (IMG) format and
receive them as one bitmap section, line by line, through output routines.
.
This package holds the module and the platform libraries it is linked
against, in their private folder.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${QF_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "GEM Bitmap (IMG) reader module - files for host developers
libqf_img.so is a file-format filter module that a document-processing host
loads at run time to read raster images in the GEM Bitmap (IMG) format.
.
This package holds what a host needs to be built against it: the C and C++
headers, a pkg-config file and a CMake package that name the module's folder,
the host integration guide and the sources of two example hosts.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${QF_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "convert GEM Bitmap (IMG) images to PNG or netpbm
qfimg is a host program for the libqf_img.so module: it converts GEM Bitmap
(IMG) files to PNG or netpbm images, prints what the module reports about a
file, and converts many files at once on several threads.")
# Installing or removing the loader and the MIME file sets off gdk-pixbuf's
# and shared-mime-info's own dpkg triggers (their interest in the loader
# folder and in share/mime/packages), which rebuild the loader cache and the
# MIME database; the package needs no maintainer scripts of its own.
set(CPACK_DEBIAN_PIXBUF_PACKAGE_NAME ${QF_DEB_PIXBUF})
set(CPACK_DEBIAN_PIXBUF_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PIXBUF_PACKAGE_RECOMMENDS "shared-mime-info, libgdk-pixbuf2.0-bin")
set(CPACK_DEBIAN_PIXBUF_DESCRIPTION "GEM Bitmap (IMG) image loader for GdkPixbuf
gem-pixbuf-loader lets programs built on GdkPixbuf (image viewers, file
managers, GTK file dialogs) open GEM Bitmap (IMG) images through the
libqf_img.so module and its picture reader.
.
This package holds the loader, the image/x-gem MIME type (which tells GEM
pictures from raw disk images of the same .img extension) and a thumbnailer
entry, so file managers show previews.")
include(CPack)
