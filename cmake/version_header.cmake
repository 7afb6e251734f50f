# include/tqlog_version.h is committed so that tqlog.h needs no build; it
# must say the same version as project(). A release that moves one but not
# the other stops here, at configure time, before anything is built with the
# wrong numbers.
set(TQLOG_VERSION_HEADER ${PROJECT_SOURCE_DIR}/include/tqlog_version.h)
file(READ ${TQLOG_VERSION_HEADER} tqlog_version_text)
set(tqlog_version_expected
  MAJOR ${PROJECT_VERSION_MAJOR} MINOR ${PROJECT_VERSION_MINOR}
  PATCH ${PROJECT_VERSION_PATCH} STRING "\"${PROJECT_VERSION}\"")
set(tqlog_version_mismatch "")
while(tqlog_version_expected)
  list(POP_FRONT tqlog_version_expected part value)
  if(tqlog_version_text MATCHES "#define TQLOG_VERSION_${part} ([^\n]*)\n")
    set(found "${CMAKE_MATCH_1}")
  else()
    set(found "(missing)")
  endif()
  if(NOT found STREQUAL value)
    string(APPEND tqlog_version_mismatch "\n  TQLOG_VERSION_${part} is ${found}, expected ${value}")
  endif()
endwhile()
if(tqlog_version_mismatch)
  message(FATAL_ERROR "${TQLOG_VERSION_HEADER} disagrees with the version "
                      "${PROJECT_VERSION} of CMakeLists.txt:${tqlog_version_mismatch}")
endif()
# Reconfigure when the header is edited, so the check sees every change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TQLOG_VERSION_HEADER})
