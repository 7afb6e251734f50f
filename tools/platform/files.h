// Where the tool writes: standard output and files it creates or appends
// to. One implementation per platform (files_posix.cpp, files_win32.cpp).
#ifndef TQLOGCTL_PLATFORM_FILES_H
#define TQLOGCTL_PLATFORM_FILES_H

#include <cstdio>
#include <string>

namespace tqlogctl {

// Whether standard output is a terminal.
bool StandardOutputIsTerminal();

// Makes standard output pass bytes unchanged (no LF to CR LF on Windows), so
// that records, which bring their own line ends, are printed as they are.
void UseBinaryStandardOutput();

// Opens path for writing at its end, creating it (readable by others, writable
// by its owner only): emptied first unless append is set. textMode writes LF as
// the platform's text files end their lines (CR LF on Windows). Null with errno
// set when it cannot be opened.
std::FILE* OpenFileForWriting(const std::string& path, bool append, bool textMode);

}  // namespace tqlogctl

#endif
