# SPDX-License-Identifier: MIT
# Warning flags for the project's own targets.
function(qf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports impossible overlaps inside libstdc++'s string
    # code (-Wrestrict, GCC bug 105651); the warning says nothing about ours.
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(QF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
