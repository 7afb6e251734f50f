# Runs tqlog_win32_unload_host under wine against a copy of tqlog.dll with a
# TQLogConf.ini beside it (the default 20 MB ring, written by the caller or
# by the writer thread), and checks that the host's dump of its ring holds
# every cycle's record once.
#
#   cmake -DMODE=sync|async -DHOST=<exe> -DDLL=<tqlog.dll> -DWORK=<dir>
#         -DWINEPREFIX=<prefix> -P check_unload.cmake
foreach(required MODE HOST DLL WORK WINEPREFIX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

set(cycles 50)

function(windows_path unix_path out)
  string(REPLACE "/" "\\" converted "Z:${unix_path}")
  set(${out} "${converted}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
file(COPY "${DLL}" DESTINATION "${WORK}/lib")
get_filename_component(dll_name "${DLL}" NAME)
windows_path("${WORK}/lib/${dll_name}" dll_path)

if(MODE STREQUAL "sync")
  set(config "[global]\ndefault_appender=0\n")
elseif(MODE STREQUAL "async")
  set(config "[global]\ndefault_appender=0\nasyncmode=1\n")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
file(WRITE "${WORK}/lib/TQLogConf.ini" "${config}")
windows_path("${WORK}/dump.txt" dump_path)

execute_process(
  COMMAND env WINEPREFIX=${WINEPREFIX} WINEARCH=win32 WINEDEBUG=-all
          WINEDLLOVERRIDES=mscoree,mshtml= wine "${HOST}" "${dll_path}" ${cycles} "${dump_path}"
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "host failed (${result})\nstdout:\n${output}\nstderr:\n${errors}")
endif()

set(written "${WORK}/dump.txt")
file(READ "${written}" text)
math(EXPR last "${cycles} - 1")
foreach(cycle RANGE ${last})
  string(REGEX MATCHALL "cycle ${cycle}\r?\n" found "${text}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${written}: 'cycle ${cycle}' found ${count} times:\n${text}")
  endif()
endforeach()
