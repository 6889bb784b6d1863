# SPDX-License-Identifier: MIT
# qf_module_code(target [PROPERTY_NOTES]): the compile flags of everything built into the
# module (module/entry, module/input, module/gem): no exceptions or RTTI, hidden symbols, the
# project's include folders, warnings and hardening (PROPERTY_NOTES for the
# shared object itself, see QfHardening.cmake).
function(qf_module_code target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/module ${QF_MODULE_INCLUDE_DIR})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti -fvisibility=hidden)
  # The decoding loops run a few instructions per byte, so their speed follows
  # where they land in the cache lines: aligned, it no longer changes with every
  # shift of the code (the hardening's endbr64 at each function entry moved the
  # one-byte-line image by a fifth).
  target_compile_options(${target} PRIVATE -falign-functions=64 -falign-loops=64 -falign-jumps=16)
  qf_warnings(${target})
  qf_hardening(${target} ${ARGN})
endfunction()
