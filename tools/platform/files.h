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

// Hands what was written to file to the disk (fflush, then fsync or
// _commit). False with errno set when that fails.
bool SyncFile(std::FILE* file);

// Replaces the file at path with content as one step: written beside it,
// synced, renamed over it (and the folder synced), so that a crash leaves
// the old content or the new, never a part. Owner-only rights. False with
// the reason in *error.
bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string* error);

// Cuts the file at path to size bytes when it is longer. False with the
// reason in *error.
bool TruncateFile(const std::string& path, long long size, std::string* error);

// The whole content of a file; false with the reason in *error, and
// *missing set when it does not exist.
bool ReadWholeFile(const std::string& path, std::string* content, bool* missing, std::string* error);

}  // namespace tqlogctl

#endif
