// The version of the library this header belongs to. Included by tqlog.h;
// include that instead.
//
// Kept by hand beside tqlog.h, so that the header works straight from the
// source tree; configuring the project fails when these numbers differ from
// the version in CMakeLists.txt.
#ifndef TQLOG_VERSION_H
#define TQLOG_VERSION_H

#define TQLOG_VERSION_MAJOR 1
#define TQLOG_VERSION_MINOR 0
#define TQLOG_VERSION_PATCH 0
#define TQLOG_VERSION_STRING "1.0.0"

#endif  // TQLOG_VERSION_H
