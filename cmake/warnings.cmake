# One set of warnings for every target of the tree; with TQLOG_WERROR (the
# project's own scripts and CI) they are errors.
function(tqlog_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wno-format-nonliteral)
  if(TQLOG_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
