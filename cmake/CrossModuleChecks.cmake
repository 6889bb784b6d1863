# The cross-built module, read from its ELF headers: the target's machine, the
# module's fixed interface, and the same exports, SONAME, RUNPATH and NEEDED
# list as the native build's module (skipped when that build is absent; in CI
# the native step builds it first).
find_program(QF_READELF NAMES readelf ${CMAKE_LIBRARY_ARCHITECTURE}-readelf REQUIRED)
set(QF_NATIVE_MODULE ${PROJECT_SOURCE_DIR}/build/ci/bin/libqf_img.so CACHE FILEPATH
    "The native build's libqf_img.so that the cross-built one is compared with")
if(NOT QF_ELF_MACHINE)
  message(FATAL_ERROR "The toolchain file sets no QF_ELF_MACHINE (readelf's name of the target machine)")
endif()

set(check ${PROJECT_SOURCE_DIR}/scripts/compare-module-elf.sh)
set(prefix ${CMAKE_SYSTEM_PROCESSOR}.shared_object)
add_test(NAME ${prefix}.is_target_module_with_fixed_interface
         COMMAND ${check} $<TARGET_FILE:qf_img> ${QF_ELF_MACHINE})
add_test(NAME ${prefix}.matches_native_module
         COMMAND ${check} $<TARGET_FILE:qf_img> ${QF_ELF_MACHINE} ${QF_NATIVE_MODULE})
set_tests_properties(${prefix}.is_target_module_with_fixed_interface ${prefix}.matches_native_module
  PROPERTIES LABELS cross ENVIRONMENT READELF=${QF_READELF})
set_tests_properties(${prefix}.matches_native_module PROPERTIES SKIP_RETURN_CODE 77)
