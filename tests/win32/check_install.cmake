# Installs the Windows build into a fresh folder and checks its files, then
# has CPack make the zip of the same tree and checks what the zip holds.
#
#   cmake -DBUILD=<build tree> -DWORK=<scratch folder> -DCPACK=<cpack> -P check_install.cmake
foreach(required BUILD WORK CPACK)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "${required} is not set")
  endif()
endforeach()

set(expected
  bin/tqlog.dll bin/tqlogctl.exe lib/tqlog.dll.a include/tqlog.h include/tqlog_version.h
  lib/cmake/tqlog/tqlogConfig.cmake lib/cmake/tqlog/tqlogConfigVersion.cmake
  lib/pkgconfig/tqlog.pc share/doc/tqlog/LICENSE)

file(REMOVE_RECURSE "${WORK}")
set(prefix "${WORK}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
foreach(file ${expected})
  if(NOT EXISTS "${prefix}/${file}")
    file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
    message(FATAL_ERROR "not installed: ${file}\ninstalled: ${installed}")
  endif()
endforeach()
# The import library names the DLL the host loads.
file(STRINGS "${prefix}/lib/tqlog.dll.a" dll_names REGEX "tqlog\\.dll")
if(NOT dll_names)
  message(FATAL_ERROR "lib/tqlog.dll.a does not name tqlog.dll")
endif()

execute_process(COMMAND "${CPACK}" -G ZIP --config "${BUILD}/CPackConfig.cmake" -B "${WORK}/zip"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB zips "${WORK}/zip/*.zip")
if(NOT result STREQUAL "0" OR NOT zips)
  message(FATAL_ERROR "cpack made no zip:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar tf ${zips}
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
if(NOT result STREQUAL "0")
  message(FATAL_ERROR "cannot list ${zips}: ${errors}")
endif()
foreach(file ${expected})
  if(NOT listing MATCHES "/${file}\n")
    message(FATAL_ERROR "${zips} lacks ${file}:\n${listing}")
  endif()
endforeach()

# Unpacked anywhere, the zip's pkg-config file finds its tree from its own
# folder, not from CPack's staging folder.
file(MAKE_DIRECTORY "${WORK}/unzipped")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf ${zips} WORKING_DIRECTORY "${WORK}/unzipped"
                RESULT_VARIABLE result)
file(GLOB_RECURSE pc_files "${WORK}/unzipped/*/tqlog.pc")
if(NOT result STREQUAL "0" OR NOT pc_files)
  message(FATAL_ERROR "cannot unpack tqlog.pc from ${zips}")
endif()
file(STRINGS ${pc_files} prefix_line REGEX "^prefix=")
if(NOT prefix_line STREQUAL "prefix=\${pcfiledir}/../..")
  message(FATAL_ERROR "tqlog.pc in the zip says ${prefix_line}")
endif()
file(REMOVE_RECURSE "${WORK}")
