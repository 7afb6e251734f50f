# Runs the MSVC-ABI host under wine with a copy of tqlog.dll and a
# TQLogConf.ini choosing the synchronous ring sink beside it, and checks the
# dump file it leaves beside itself.
#
#   cmake -DHOST=<msvc_abi_host.exe> -DDLL=<tqlog.dll> -DWORK=<dir> -DWINEPREFIX=<prefix>
#         -P check_msvc_abi_host.cmake
foreach(required HOST DLL WORK WINEPREFIX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/wine_helpers.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${HOST}" "${DLL}" DESTINATION "${WORK}")
file(WRITE "${WORK}/TQLogConf.ini" "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n")
get_filename_component(host_name "${HOST}" NAME)

run_under_wine("${WINEPREFIX}" win32 "${WORK}" "${WORK}/${host_name}")

# The host read its dump back itself; here the file must also be where it
# was asked for, with the records in the order they were logged.
set(dump "${WORK}/dump/ring.txt")
if(NOT EXISTS "${dump}")
  file(GLOB_RECURSE left RELATIVE "${WORK}" "${WORK}/*")
  message(FATAL_ERROR "no dump file ${dump}; the folder holds: ${left}")
endif()
file(READ "${dump}" text)
set(at 0)
foreach(expected "msvc main 9 Q" "(msvc.cpp):77" "msvc abc|-5|4000000000|z|beef|xy" "msvc debug 2"
                 "msvc after seek")
  string(SUBSTRING "${text}" ${at} -1 rest)
  string(FIND "${rest}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the dump lacks '${expected}' (in order):\n${text}")
  endif()
  math(EXPR at "${at} + ${found}")
endforeach()
