# SPDX-License-Identifier: MIT
# Hardening of what the packages ship: the module, its platform stand-ins and
# the programs. Debian's hardening flags (stack protector, FORTIFY, format
# checks, full RELRO with BIND_NOW) and control-flow protection: CET (IBT and
# shadow stack) on x86-64, BTI and PAC on aarch64.
option(QF_HARDENING "Build the module and the programs with the hardening flags" ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QF_CONTROL_FLOW_FLAG -fcf-protection=full)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  # Atomics inline: GCC's outline atomics come from libgcc.a, whose objects
  # carry no BTI note and would strip the property from a shared object that
  # uses them (the picture library's shared pointers).
  set(QF_CONTROL_FLOW_FLAG -mbranch-protection=standard -mno-outline-atomics)
else()
  set(QF_CONTROL_FLOW_FLAG "")
endif()

# qf_hardening(target [PROPERTY_NOTES]): the flags for one target. FORTIFY
# needs an optimised build, and sanitizer builds do their own checking, so it
# is left out there.
#
# PROPERTY_NOTES, for a shared object that registers no destructors: the
# linker marks an object IBT/SHSTK (BTI/PAC) compatible only when every input
# is, and the C library's start files for shared objects (crti.o and crtn.o,
# on aarch64 GCC's crtbeginS.o and crtendS.o too) carry no such note, so they
# would strip the property from the whole object. Such an object needs none of
# them: its constructors run from .init_array, and without static objects that
# have destructors nothing refers to __dso_handle. (The platform stand-ins do
# have such objects.)
function(qf_hardening target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PROPERTY_NOTES" "" "")
  if(NOT QF_HARDENING)
    return()
  endif()
  target_compile_options(${target} PRIVATE -fstack-protector-strong -Wformat -Werror=format-security
                                           ${QF_CONTROL_FLOW_FLAG})
  if(NOT QF_SANITIZE)
    target_compile_definitions(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
  if(arg_PROPERTY_NOTES AND QF_CONTROL_FLOW_FLAG)
    target_link_options(${target} PRIVATE -nostartfiles)
  endif()
endfunction()
