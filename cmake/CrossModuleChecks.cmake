# SPDX-License-Identifier: MIT
# The cross-built module against the native build's one, read from their ELF
# headers: the same exports, SONAME, RUNPATH and NEEDED list. Skipped when the
# native build is absent; in CI the native step builds it first. The machine
# and the fixed interface are checked by tests/shared_object for every build.
find_program(QF_READELF NAMES readelf ${CMAKE_LIBRARY_ARCHITECTURE}-readelf REQUIRED)
set(QF_NATIVE_MODULE ${PROJECT_SOURCE_DIR}/build/ci/bin/libqf_img.so CACHE FILEPATH
    "The native build's libqf_img.so that the cross-built one is compared with")

set(name ${CMAKE_SYSTEM_PROCESSOR}.shared_object.matches_native_module)
add_test(NAME ${name}
         COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/compare-module-elf.sh
                 $<TARGET_FILE:qf_img> ${QF_NATIVE_MODULE})
set_tests_properties(${name} PROPERTIES
  LABELS cross ENVIRONMENT READELF=${QF_READELF} SKIP_RETURN_CODE 77)
