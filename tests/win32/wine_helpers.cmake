# Helpers of the check scripts that run programs under wine.

# Wine shows the Unix file system as drive Z:.
function(windows_path unix_path out)
  string(REPLACE "/" "\\" converted "Z:${unix_path}")
  set(${out} "${converted}" PARENT_SCOPE)
endfunction()

# Runs a program under wine in a prefix of the given architecture (win32 or
# win64), with wine's diagnostics silenced; fails the check with everything
# the program printed unless it exits 0, and shows its output otherwise.
function(run_under_wine prefix arch workdir)
  execute_process(
    COMMAND env WINEPREFIX=${prefix} WINEARCH=${arch} WINEDEBUG=-all
            WINEDLLOVERRIDES=mscoree,mshtml= wine ${ARGN}
    WORKING_DIRECTORY "${workdir}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    TIMEOUT 300)
  if(NOT result STREQUAL "0")
    message(FATAL_ERROR "${ARGN} failed (${result})\nstdout:\n${output}\nstderr:\n${errors}")
  endif()
  message(STATUS "${output}")
endfunction()
