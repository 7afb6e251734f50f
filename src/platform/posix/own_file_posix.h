// Which existing log file this user may append to, judged by its status.
#ifndef TQLOG_PLATFORM_POSIX_OWN_FILE_POSIX_H
#define TQLOG_PLATFORM_POSIX_OWN_FILE_POSIX_H

#include <sys/stat.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

// Our own plain file that no one else can write, and with one link only,
// since a hard link planted under our name could lead to another file of
// ours (or, for root, of anyone's).
inline bool OwnPlainFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && status.st_nlink == 1 &&
           (status.st_mode & S_IWOTH) == 0;
}

}  // namespace platform
}  // namespace tqlog

#endif
