# Warning flags for the project's own targets.
function(qf_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
  if(QF_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
