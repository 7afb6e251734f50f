# Runs the cross host of one bitness on the tqlog.dll of its bitness, in a
# folder of its own with a TQLogConf.ini choosing the synchronous ring sink,
# against the tqlogctl.exe of the other bitness; the host runs every command
# of the tool against itself and checks the results.
#
#   cmake -DHOST=<tqlog_cross_host.exe> -DDLL=<its tqlog.dll> -DTOOL=<tqlogctl.exe>
#         -DWORK=<dir> -DWINEPREFIX=<64-bit prefix> -P check_cross_bitness.cmake
foreach(required HOST DLL TOOL WORK WINEPREFIX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/wine_helpers.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
file(COPY "${DLL}" DESTINATION "${WORK}/lib")
file(WRITE "${WORK}/lib/TQLogConf.ini" "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n")
get_filename_component(dll_name "${DLL}" NAME)
windows_path("${WORK}/lib/${dll_name}" dll_path)
windows_path("${TOOL}" tool_path)
windows_path("${WORK}" work_path)

run_under_wine("${WINEPREFIX}" win64 "${WORK}" "${HOST}" "${dll_path}" "${tool_path}" "${work_path}")
