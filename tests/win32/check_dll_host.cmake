# Runs tqlog_win32_host under wine against a copy of tqlog.dll in a folder of
# its own, with a TQLogConf.ini beside that copy (so the configuration is
# found beside the DLL, not beside the executable), and checks what reached
# the debugger channel, the log files or the dump file.
#
#   cmake -DMODE=debugstr|console|files|ring -DHOST=<exe> -DDLL=<tqlog.dll> -DWORK=<dir>
#         -DWINEPREFIX=<prefix> -P check_dll_host.cmake
foreach(required MODE HOST DLL WORK WINEPREFIX)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/wine_helpers.cmake)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
file(COPY "${DLL}" DESTINATION "${WORK}/lib")
get_filename_component(dll_name "${DLL}" NAME)
windows_path("${WORK}/lib/${dll_name}" dll_path)

set(token "w32probe${MODE}")
set(wine_debug "-all")
if(MODE STREQUAL "debugstr")
  set(config "[global]\ndefault_appender=2\n")
  set(wine_debug "-all,+debugstr")
  set(host_args log ${token})
elseif(MODE STREQUAL "console")
  set(config "[global]\ndefault_appender=1\n")
  set(host_args log ${token})
elseif(MODE STREQUAL "files")
  # Asynchronous, so the writer also creates the missing log directory.
  windows_path("${WORK}/logs/new" log_dir)
  set(config "[global]\ndefault_appender=3\nasyncmode=1\n[appender]\nlogdir=${log_dir}\\\n")
  set(host_args log ${token})
elseif(MODE STREQUAL "ring")
  # The dump's folder does not exist yet; its parent does.
  windows_path("${WORK}/dump/out.txt" dump_path)
  set(config "[global]\ndefault_appender=0\n[appender]\nbuffer_max_size=1\n")
  set(host_args ring ${token} ${dump_path})
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
file(WRITE "${WORK}/lib/TQLogConf.ini" "${config}")

execute_process(
  COMMAND env WINEPREFIX=${WINEPREFIX} WINEARCH=win32 WINEDEBUG=${wine_debug}
          WINEDLLOVERRIDES=mscoree,mshtml= wine "${HOST}" "${dll_path}" ${host_args}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  TIMEOUT 240)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "host failed (${result})\nstdout:\n${output}\nstderr:\n${errors}")
endif()

# Bytes as "xx " triplets of lower-case hex digits; a pattern made the same
# way can only match whole bytes. (file(READ) without HEX drops carriage
# returns, so the content is compared as bytes.)
function(hex_bytes text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# Text mode stores every line feed as CR LF: the content must hold line
# feeds, none without a carriage return in front of it, and the logged lines.
function(expect_crlf_text path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REGEX MATCHALL "0a " line_feeds "${bytes}")
  string(REGEX MATCHALL "0d 0a " crlfs "${bytes}")
  list(LENGTH line_feeds lf_count)
  list(LENGTH crlfs crlf_count)
  file(READ "${path}" text)
  if(lf_count EQUAL 0 OR NOT lf_count EQUAL crlf_count)
    message(FATAL_ERROR "${path}: ${lf_count} line feeds, ${crlf_count} after a carriage "
                        "return; expected CR LF line ends:\n${bytes}")
  endif()
  set(cr_lf "\r\n")
  foreach(expected "${token} one${cr_lf}" "${token} two${cr_lf}${token} three${cr_lf}")
    hex_bytes("${expected}" pattern)
    string(FIND "${bytes}" "${pattern}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${path} lacks the bytes ${pattern}:\n${bytes}\n${text}")
    endif()
  endforeach()
endfunction()

if(MODE STREQUAL "debugstr")
  # Each line reaches OutputDebugStringA once, which wine traces on its
  # debugstr channel together with the string.
  string(REGEX MATCHALL "[^\n]*OutputDebugString[^\n]*${token} one[^\n]*" first "${errors}")
  string(REGEX MATCHALL "[^\n]*OutputDebugString[^\n]*${token} two[^\n]*" second "${errors}")
  list(LENGTH first first_count)
  list(LENGTH second second_count)
  if(NOT first_count EQUAL 1 OR NOT second_count EQUAL 1)
    message(FATAL_ERROR "expected each line once on wine's debugstr channel, got "
                        "${first_count} and ${second_count}:\n${errors}")
  endif()
elseif(MODE STREQUAL "console")
  # Wine without a display has no console to allocate: the lines must still
  # reach the standard output the process was given, not vanish with a
  # failed reopen onto CONOUT$.
  foreach(expected "${token} one" "${token} two" "${token} three")
    string(FIND "${output}" "${expected}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "standard output lacks '${expected}':\n${output}\nstderr:\n${errors}")
    endif()
  endforeach()
elseif(MODE STREQUAL "files")
  file(GLOB logs "${WORK}/logs/new/*.log")
  list(LENGTH logs log_count)
  if(NOT log_count EQUAL 1)
    message(FATAL_ERROR "expected one log file in ${WORK}/logs/new, found: ${logs}")
  endif()
  expect_crlf_text("${logs}")
elseif(MODE STREQUAL "ring")
  expect_crlf_text("${WORK}/dump/out.txt")
endif()
