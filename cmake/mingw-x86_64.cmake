# Cross build of the 64-bit Windows DLL with Debian's mingw-w64 compiler
# (g++-mingw-w64-x86-64). The Windows tests build the DLL, tqlogctl.exe and a
# small host with it to check that 32- and 64-bit processes work together:
#
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
#         -DTQLOG_BUILD_TESTS=OFF
#
# Its programs run under wine in a 64-bit prefix, which runs 32-bit programs
# as well.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TQLOG_MINGW_TRIPLE x86_64-w64-mingw32)
set(TQLOG_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
