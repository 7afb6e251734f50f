# Warnings are errors on every compiler the tree is built with.
function(tqlog_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wformat=2 -Wno-format-nonliteral -Werror)
endfunction()
