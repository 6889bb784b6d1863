# SPDX-License-Identifier: MIT
# Install folders, known before the targets are defined (the gdk-pixbuf
# loader finds the module from its own folder through them).
include(GNUInstallDirs)

# The private folder lies below the multiarch library folder where there is
# one (Debian): /usr/lib/x86_64-linux-gnu/qf_img.
if(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND CMAKE_LIBRARY_ARCHITECTURE)
  set(QF_INSTALL_ARCH_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(QF_INSTALL_ARCH_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
set(QF_INSTALL_MODULE_DIR ${QF_INSTALL_ARCH_LIBDIR}/qf_img)
set(QF_INSTALL_CMAKE_DIR ${QF_INSTALL_ARCH_LIBDIR}/cmake/qf_img)
set(QF_INSTALL_PKGCONFIG_DIR ${QF_INSTALL_ARCH_LIBDIR}/pkgconfig)
