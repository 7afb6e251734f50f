# Writes tqlog.pc at install time, when the prefix is known. Below /usr the
# file names /usr; elsewhere the prefix is found from the file's own folder,
# so a tree moved as a whole (the Windows zip, an unpacked tree) still works.
#
# Set by cmake/install.cmake: TQLOG_PC_TEMPLATE, TQLOG_PC_OUTPUT and
# TQLOG_PC_TO_PREFIX (the prefix relative to the pkgconfig folder; empty when
# the library folder is an absolute path).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR TQLOG_PC_TO_PREFIX STREQUAL "")
  set(TQLOG_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(TQLOG_PC_PREFIX "\${pcfiledir}/${TQLOG_PC_TO_PREFIX}")
endif()
configure_file("${TQLOG_PC_TEMPLATE}" "${TQLOG_PC_OUTPUT}" @ONLY)
