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
#                           folder, the MIME type, the thumbnailer
#                           gem-thumbnailer and its entry (when the loader
#                           is built: QF_BUILD_PIXBUF_LOADER)
#   picture  libqf-picture1 the picture library libqf_picture.so.1 (its
#                           header, .pc, CMake package and link in dev)
#   python   python3-qfimg  the Python module qfimg and its Pillow plugin
#   qt       gem-qimage-plugin  the Qt 5 image plugin, its KDE service file
#                           and the MIME type (when built: QF_BUILD_QT_PLUGIN)
# The folders are QfInstallDirs.cmake's.
include(CMakePackageConfigHelpers)

set(QF_DEB_RUNTIME libqf-img)
set(QF_DEB_DEV libqf-img-dev)
set(QF_DEB_TOOL qfimg)
set(QF_DEB_PIXBUF gem-pixbuf-loader)
set(QF_DEB_PICTURE libqf-picture${PROJECT_VERSION_MAJOR})
set(QF_DEB_PYTHON python3-qfimg)
set(QF_DEB_QT gem-qimage-plugin)
set(qf_components runtime dev tool picture python)
if(TARGET qf_pixbuf_loader)
  list(APPEND qf_components pixbuf)
endif()
if(TARGET qf_qt_plugin)
  list(APPEND qf_components qt)
endif()

# --- runtime
install(TARGETS qf_img hd_core kt_ut LIBRARY DESTINATION ${QF_INSTALL_MODULE_DIR} COMPONENT runtime)

# --- picture: the library, its soname link; the link for builds in dev
install(TARGETS qf_picture LIBRARY DESTINATION ${QF_INSTALL_ARCH_LIBDIR} COMPONENT picture NAMELINK_SKIP)
install(TARGETS qf_picture LIBRARY DESTINATION ${QF_INSTALL_ARCH_LIBDIR} COMPONENT dev NAMELINK_ONLY)

# --- dev
install(DIRECTORY ${QF_MODULE_INCLUDE_DIR}/qf_img DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/host/picture/include/qf_picture.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT dev)

# pkg-config: include flags and the module's folder. pkg-config does not
# clean up a path relative to the .pc file, so the prefix is the install's
# own, written at install time (/usr in the Debian packages).
set(QF_PC_PREFIX "%QF_PC_PREFIX%")
foreach(pc_in ${PROJECT_SOURCE_DIR}/cmake/qf_img.pc.in ${PROJECT_SOURCE_DIR}/host/picture/qf_picture.pc.in)
  get_filename_component(pc_name ${pc_in} NAME_WLE)
  configure_file(${pc_in} ${CMAKE_BINARY_DIR}/${pc_name}.in @ONLY)
  install(CODE "
    file(READ \"${CMAKE_BINARY_DIR}/${pc_name}.in\" pc)
    string(REPLACE \"%QF_PC_PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/pkgconfig/${pc_name}\" \"\${pc}\")"
    COMPONENT dev)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc_name} DESTINATION ${QF_INSTALL_PKGCONFIG_DIR} COMPONENT dev)
endforeach()

# CMake: find_package(qf_img) gives qf_img::headers and qf_img_MODULE;
# find_package(qf_picture) gives qf_picture::qf_picture.
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qf_img-config.cmake.in
  ${CMAKE_BINARY_DIR}/qf_img-config.cmake
  INSTALL_DESTINATION ${QF_INSTALL_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QF_INSTALL_MODULE_DIR)
set(qf_picture_cmake_dir ${QF_INSTALL_ARCH_LIBDIR}/cmake/qf_picture)
configure_package_config_file(${PROJECT_SOURCE_DIR}/host/picture/qf_picture-config.cmake.in
  ${CMAKE_BINARY_DIR}/qf_picture-config.cmake
  INSTALL_DESTINATION ${qf_picture_cmake_dir}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR QF_INSTALL_ARCH_LIBDIR)
foreach(package qf_img qf_picture)
  # The module is loaded, not linked: its package fits any architecture.
  set(arch_independent "")
  if(package STREQUAL "qf_img")
    set(arch_independent ARCH_INDEPENDENT)
  endif()
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/${package}-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ${arch_independent})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/qf_img-config.cmake ${CMAKE_BINARY_DIR}/qf_img-config-version.cmake
        DESTINATION ${QF_INSTALL_CMAKE_DIR} COMPONENT dev)
install(FILES ${CMAKE_BINARY_DIR}/qf_picture-config.cmake ${CMAKE_BINARY_DIR}/qf_picture-config-version.cmake
        DESTINATION ${qf_picture_cmake_dir} COMPONENT dev)

set(qf_dev_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QF_DEB_DEV})
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-integration.md ${PROJECT_SOURCE_DIR}/docs/picture-api.md
              ${PROJECT_SOURCE_DIR}/docs/qfimg.md ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${qf_dev_doc} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/minimal_host.c ${PROJECT_SOURCE_DIR}/examples/minimal_host.cpp
              ${PROJECT_SOURCE_DIR}/examples/picture_to_ppm.c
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
set(CPACK_COMPONENT_DEV_DEPENDS runtime picture)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_PIXBUF_DEPENDS runtime)
set(CPACK_COMPONENT_PICTURE_DEPENDS runtime)
set(CPACK_COMPONENT_PYTHON_DEPENDS picture)
set(CPACK_COMPONENT_QT_DEPENDS picture)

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
# libdeflate is loaded at run time, when present, for faster PNG deflate;
# zlib does the work without it.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "libdeflate0")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "convert GEM Bitmap (IMG) images to and from PNG or netpbm
qfimg is a host program for the libqf_img.so module: it converts GEM Bitmap
(IMG) files to PNG or netpbm images, writes GEM IMG (plain or XIMG) from
PNG, netpbm or GEM IMG, prints what the module reports about a file, and
converts many files at once on several threads.")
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
pictures from raw disk images of the same .img extension) and a thumbnailer,
gem-thumbnailer, with its entry, so file managers show previews.")
set(CPACK_DEBIAN_PICTURE_PACKAGE_NAME ${QF_DEB_PICTURE})
set(CPACK_DEBIAN_PICTURE_PACKAGE_SECTION libs)
# A public library: its shlibs file for the packages built against it, and
# ldconfig through dpkg's trigger (QfDebLibraryTriggers.cmake).
file(WRITE ${CMAKE_BINARY_DIR}/deb/picture/shlibs
     "libqf_picture ${PROJECT_VERSION_MAJOR} ${QF_DEB_PICTURE} (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_BINARY_DIR}/deb/picture/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PICTURE_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/picture/shlibs
    ${CMAKE_BINARY_DIR}/deb/picture/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_QF_LIBRARY_PACKAGE ${QF_DEB_PICTURE})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/QfDebLibraryTriggers.cmake)
set(CPACK_DEBIAN_PICTURE_DESCRIPTION "GEM Bitmap (IMG) pictures of every variant for C programs
libqf_picture reads GEM Bitmap (IMG) images of every variant (plain,
XIMG and STTT palettes, 5 to 8 planes, true colour) and hands out their
rows as RGB or palette indices, with their size, resolution, palette and
a description of what is shown, through the libqf_img.so module and its
picture reader.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${QF_DEB_PYTHON})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pil")
# Byte-compiled on installation and cleaned before removal, as Debian's own
# Python packages are.
configure_file(${PROJECT_SOURCE_DIR}/packaging/python3-qfimg.postinst ${CMAKE_BINARY_DIR}/deb/python/postinst COPYONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/python3-qfimg.prerm ${CMAKE_BINARY_DIR}/deb/python/prerm COPYONLY)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/python/postinst ${CMAKE_BINARY_DIR}/deb/python/prerm)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "GEM Bitmap (IMG) pictures for Python and Pillow
The Python module qfimg opens GEM Bitmap (IMG) images of every variant
through libqf_picture: their size, mode, resolution, palette and pixels.
Importing qfimg.pillow lets Pillow (PIL) open them with Image.open.")
set(CPACK_DEBIAN_QT_PACKAGE_NAME ${QF_DEB_QT})
set(CPACK_DEBIAN_QT_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_QT_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_QT_DESCRIPTION "GEM Bitmap (IMG) image plugin for Qt 5
gem-qimage-plugin lets Qt 5 programs (KDE's Gwenview, Dolphin's previews,
any program reading images through QImageReader) open GEM Bitmap (IMG)
images of every variant, through libqf_picture.
.
This package holds the image plugin, its KDE service file and the
image/x-gem MIME type.")
include(CPack)
