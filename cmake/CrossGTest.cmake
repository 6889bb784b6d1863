# SPDX-License-Identifier: MIT
# GoogleTest for the target of a cross build. Debian's libgtest-dev holds the
# build machine's libraries only, so the sources that the googletest package
# ships are built here with the cross toolchain. Only what the tests link is
# built (EXCLUDE_FROM_ALL); SYSTEM keeps the project's warnings out of its headers.
set(QF_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")
if(NOT EXISTS ${QF_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${QF_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()

set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QF_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)

# The names that find_package(GTest) gives natively.
foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# GCC 12 reports a false -Wrestrict inside libstdc++ for gtest's own sources.
target_compile_options(gtest PRIVATE -Wno-restrict)
