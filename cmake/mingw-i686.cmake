# Cross build of the 32-bit Windows DLL with Debian's mingw-w64 compiler.
#
#   cmake -S . -B build-win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
#         -DGTest_DIR=<googletest built with this file>/lib/cmake/GTest
#
# (or -DTQLOG_BUILD_TESTS=OFF for the DLL and the tool alone; scripts/
# test-win32.sh does all of it, GoogleTest included). Tests run in a 32-bit
# wine prefix.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TQLOG_MINGW_TRIPLE i686-w64-mingw32)
set(TQLOG_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
