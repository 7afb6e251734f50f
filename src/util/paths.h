// The library's and the executable's file names.
#ifndef TQLOG_UTIL_PATHS_H
#define TQLOG_UTIL_PATHS_H

#include <string>

namespace tqlog {

// The directory part of path up to and including its last separator; empty
// when the path has no separator after its first character.
std::string DirectoryPartOf(const std::string& path);
// The file name without directory and without extension (from the last dot).
std::string BaseNameWithoutExtension(const std::string& path);
// The file name after the last separator; empty when there is none.
std::string FileNameAfterLastSeparator(const std::string& path);

// The directory of the library's own module file, with its trailing separator.
std::string GetModuleDir();
// The executable's name without directory and extension; "MainLog" when the
// path cannot be read.
std::string GetExeName();

}  // namespace tqlog

#endif
