# SPDX-License-Identifier: MIT
# Turns QF_BUILD_TESTS=AUTO into ON or OFF: ON when GoogleTest can be had (its
# CMake package natively, its sources for a cross build), OFF with a note
# otherwise. ON and OFF are taken as they are; ON without GoogleTest then
# fails where the tests look for it.
if(QF_BUILD_TESTS STREQUAL "AUTO")
  if(CMAKE_CROSSCOMPILING)
    set(qf_gtest_sources "${QF_GTEST_SOURCE_DIR}")
    if(NOT qf_gtest_sources)
      set(qf_gtest_sources /usr/src/googletest)
    endif()
    if(EXISTS ${qf_gtest_sources}/CMakeLists.txt)
      set(GTest_FOUND TRUE)
    endif()
  else()
    find_package(GTest QUIET)
  endif()
  if(GTest_FOUND)
    set(QF_BUILD_TESTS ON)
  else()
    set(QF_BUILD_TESTS OFF)
    message(STATUS "GoogleTest not found: building without the tests "
                   "(`make test` installs the test package group and builds them)")
  endif()
endif()
