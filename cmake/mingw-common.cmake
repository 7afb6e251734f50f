# The part of the mingw-w64 toolchain files that does not depend on the
# target's bitness: included by mingw-i686.cmake and mingw-x86_64.cmake after
# they have set TQLOG_MINGW_TRIPLE, TQLOG_WINEARCH and CMAKE_SYSTEM_PROCESSOR.
#
# The posix thread model of the compiler gives the tests std::thread; the
# library itself calls the Windows thread functions directly. Executables built
# here run under wine through CTest's cross-compiling emulator, with a wine
# prefix of their own inside the build tree (scripts/test-win32.sh creates it).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TQLOG_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQLOG_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TQLOG_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${TQLOG_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the cross toolchain")

set(CMAKE_FIND_ROOT_PATH /usr/${TQLOG_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# SimpleIni is header-only and lives in the build machine's /usr/include,
# which must not reach the cross compiler's include path (its C library
# headers would shadow mingw's). The build tree gets a folder with that one
# header instead, searched as a system folder like /usr/include natively, so
# the header's own warnings stay out of the -Werror build.
set(TQLOG_SIMPLEINI_HEADER /usr/include/SimpleIni.h)
if(CMAKE_BINARY_DIR AND EXISTS ${TQLOG_SIMPLEINI_HEADER})
  set(TQLOG_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${TQLOG_CROSS_INCLUDE})
  file(CREATE_LINK ${TQLOG_SIMPLEINI_HEADER} ${TQLOG_CROSS_INCLUDE}/SimpleIni.h
       SYMBOLIC COPY_ON_ERROR)
  set(SIMPLEINI_INCLUDE_DIR ${TQLOG_CROSS_INCLUDE} CACHE PATH "Folder holding SimpleIni.h")
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${TQLOG_CROSS_INCLUDE})
endif()

# Every executable links the compiler's runtime (libgcc, libstdc++,
# winpthread) statically, so it runs under wine without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under wine in a private prefix in the build tree. Wine's own
# diagnostics are silenced, and the mono and gecko installers are skipped.
if(CMAKE_BINARY_DIR)
  set(TQLOG_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${TQLOG_WINEPREFIX} WINEARCH=${TQLOG_WINEARCH} WINEDEBUG=-all
      WINEDLLOVERRIDES=mscoree,mshtml= wine)
endif()
