# Install rules: the library with its SONAME links, the header, tqlogctl, the
# CMake package (tqlog::tqlog), the pkg-config file and the documents.
# Components: lib (the shared library), dev (what a build needs), tools.
include(CMakePackageConfigHelpers)

set(TQLOG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tqlog)

# A shared library is mapped, never executed: no execute bits.
install(TARGETS tqlog EXPORT tqlogTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
if(TARGET tqlogctl)
  install(TARGETS tqlogctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/bash-completion/tqlogctl
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tools)
  endif()
  # The manual page is what the built tool's --help prints, so it needs a
  # tool that runs on the build machine (and help2man), with the sections
  # --help leaves out (examples, environment, files) from tools/man/.
  find_program(TQLOG_HELP2MAN help2man)
  if(TQLOG_HELP2MAN AND NOT CMAKE_CROSSCOMPILING AND TQLOG_SANITIZE STREQUAL "")
    set(man_page ${PROJECT_BINARY_DIR}/man/tqlogctl.1)
    set(man_include ${PROJECT_SOURCE_DIR}/tools/man/tqlogctl.h2m)
    add_custom_command(OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${TQLOG_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
              "--name=inspect and steer tqlog logging in running processes"
              --include=${man_include} --output=${man_page} $<TARGET_FILE:tqlogctl>
      COMMAND gzip -9nf ${man_page}
      DEPENDS tqlogctl ${man_include}
      COMMENT "Manual page of tqlogctl from its --help"
      VERBATIM)
    add_custom_target(tqlogctl_man ALL DEPENDS ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endif()

install(EXPORT tqlogTargets NAMESPACE tqlog:: DESTINATION ${TQLOG_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tqlogConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tqlogConfig.cmake INSTALL_DESTINATION ${TQLOG_CMAKE_DIR})
# 1.x hosts link against any 1.y library: the interface only grows within a
# major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tqlogConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tqlogConfig.cmake ${PROJECT_BINARY_DIR}/tqlogConfigVersion.cmake
  DESTINATION ${TQLOG_CMAKE_DIR} COMPONENT dev)

# pkg-config: the prefix is known only at install time (`cmake --install
# --prefix`, CPack's staging folder), so cmake/write_pkgconfig.cmake writes the
# file then. The other folders are relative to ${prefix}.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TQLOG_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TQLOG_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(pc_to_prefix "")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  file(RELATIVE_PATH pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
endif()
set(TQLOG_PC_PREFIX "@TQLOG_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tqlog.pc.in ${PROJECT_BINARY_DIR}/tqlog.pc.in @ONLY)
install(CODE "
  set(TQLOG_PC_TEMPLATE \"${PROJECT_BINARY_DIR}/tqlog.pc.in\")
  set(TQLOG_PC_OUTPUT \"${PROJECT_BINARY_DIR}/tqlog.pc\")
  set(TQLOG_PC_TO_PREFIX \"${pc_to_prefix}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/write_pkgconfig.cmake\")"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/tqlog.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
