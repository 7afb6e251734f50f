# CPack: Debian packages on Linux (libtqlog1, libtqlog-dev, tqlog-tools, one
# per install component), a zip of the install tree on Windows.
# scripts/package.sh configures with TQLOG_DEBIAN_PACKAGES=ON and runs it.
option(TQLOG_DEBIAN_PACKAGES "Install the Debian documents of each package (for scripts/package.sh)" OFF)

set(CPACK_PACKAGE_NAME tqlog)
set(CPACK_PACKAGE_VENDOR "The tqlog authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "tqlog maintainers <tqlog@example.org>")
endif()
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  # One zip of the whole tree: bin/tqlog.dll, bin/tqlogctl.exe, lib/tqlog.dll.a,
  # include/, share/doc/tqlog/.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  # Each package's description starts with its own summary line; CPack would
  # put the project's in front of every one of them.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps must find the libtqlog.so.1 that tqlogctl links in the
  # build tree; tqlog-tools' dependency on libtqlog1 comes from the components.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtqlog1)
  set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
  # The shlibs file (only libtqlog1 has a shared library): programs built
  # against 1.0.0 need at least that version of libtqlog1.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
  set(CPACK_DEBIAN_LIB_DESCRIPTION "process-wide logging with module levels in shared memory
tqlog gives a process one logging manager: named modules, printf-style
records, and one sink per process (a ring in shared memory, the console,
standard error or rolling files). Each module's level and enabled flag live
in a control block in named shared memory, so another process can read and
change them while the host runs.

This package holds the shared library.")

  set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtqlog-dev)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEV_DESCRIPTION "process-wide logging with module levels in shared memory (development)
tqlog gives a process one logging manager with named modules whose levels
another process can change at run time through shared memory.

This package holds the header tqlog.h, the CMake package (tqlog::tqlog) and
the pkg-config file.")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tqlog-tools)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "inspect and steer tqlog logging in running processes
tqlogctl lists the processes that log with tqlog, shows and changes the
levels of their modules, and prints or dumps the records of their
shared-memory ring.")

  if(TQLOG_DEBIAN_PACKAGES)
    # Every Debian package carries its copyright and Debian changelog in
    # /usr/share/doc/<package>/.
    string(TIMESTAMP TQLOG_DEBIAN_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    set(debian_dir ${PROJECT_BINARY_DIR}/debian)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog.Debian @ONLY)
    execute_process(COMMAND gzip -9nf ${debian_dir}/changelog.Debian RESULT_VARIABLE gzip_result)
    if(NOT gzip_result EQUAL 0)
      message(FATAL_ERROR "gzip of the Debian changelog failed")
    endif()
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
    string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
    string(REGEX REPLACE "\n([^\n])" "\n \\1" license_text "${license_text}")
    file(WRITE ${debian_dir}/copyright
      "Upstream-Name: tqlog\n\nFiles: *\nCopyright: 2026 The tqlog authors\nLicense: MIT\n ${license_text}")
    # The lintian warnings the packages keep, each with its reason.
    foreach(component lib dev tools)
      string(TOUPPER ${component} upper)
      set(TQLOG_DEBIAN_PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
      install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TQLOG_DEBIAN_PACKAGE} COMPONENT ${component})
      set(overrides ${debian_dir}/${TQLOG_DEBIAN_PACKAGE}.lintian-overrides)
      configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides.in ${overrides} @ONLY)
      set(extra ${PROJECT_SOURCE_DIR}/cmake/debian/${TQLOG_DEBIAN_PACKAGE}.lintian-overrides)
      if(EXISTS ${extra})
        file(READ ${extra} extra_text)
        file(APPEND ${overrides} "${extra_text}")
      endif()
      install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${TQLOG_DEBIAN_PACKAGE} COMPONENT ${component})
    endforeach()
  endif()
endif()

include(CPack)
