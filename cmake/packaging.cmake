# CPack: on Windows a zip of the install tree (bin/tqlog.dll,
# bin/tqlogctl.exe, lib/tqlog.dll.a, include/, share/doc/tqlog/). The Debian
# packages are built by debhelper from cmake/debian/ (scripts/package.sh),
# not by CPack.
if(NOT WIN32)
  return()
endif()

set(CPACK_PACKAGE_NAME tqlog)
set(CPACK_PACKAGE_VENDOR "The tqlog authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)

include(CPack)
