// Output files on POSIX: opened with open(2) for their rights and for
// O_APPEND, then handed to stdio.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tqlogctl {

bool StandardOutputIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

// Empty because POSIX streams make no difference between text and binary.
void UseBinaryStandardOutput() {
}

std::FILE* OpenFileForWriting(const std::string& path, bool append, bool) {
    // Every write goes to the end, also when another writer appends too.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
    // The umask may take further rights away from 0644, and the mode matters only when the file is
    // created.
    int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, "a");
    // Without a stream nothing else owns the descriptor, so it would leak.
    if (file == nullptr) close(fd);
    return file;
}

bool SyncFile(std::FILE* file) {
    // fsync sees only what the kernel has, so the stdio buffer must be emptied first.
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

namespace {

bool WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the data; the loop resumes after the bytes accepted.
        ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Reads errno, so call it directly after the call that failed.
std::string Reason(const std::string& action, const std::string& path) {
    return "cannot " + action + " " + path + ": " + std::strerror(errno);
}

}  // namespace

bool ReplaceFileDurably(const std::string& path, const std::string& content, std::string* error) {
    // Beside the target and so in the same folder, because rename cannot cross file systems.
    const std::string temporary = path + ".new";
    // O_NOFOLLOW makes the open fail if a symbolic link stands at the temporary name.
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *error = Reason("create", temporary);
        return false;
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content.
    bool written = WriteAll(fd, content) && fsync(fd) == 0;
    if (!written) *error = Reason("write", temporary);
    if (close(fd) != 0 && written) {
        *error = Reason("write", temporary);
        written = false;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // An earlier write error already filled *error and is kept.
        if (written) *error = Reason("rename over", path);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself lasts once the folder is synced.
    std::string::size_type slash = path.rfind('/');
    // "state" gives ".", "/state" gives "/" and "/var/lib/state" gives "/var/lib".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool TruncateFile(const std::string& path, long long size, std::string* error) {
    struct stat status{};
    // A missing file counts as success, as there is nothing to cut; the comma expression sets
    // *error and yields false for other failures.
    if (stat(path.c_str(), &status) != 0) return errno == ENOENT || (*error = Reason("stat", path), false);
    // Prevents growth, since truncate would extend a shorter file with zeros.
    if (status.st_size <= size) return true;
    if (truncate(path.c_str(), static_cast<off_t>(size)) == 0) return true;
    *error = Reason("truncate", path);
    return false;
}

bool ReadWholeFile(const std::string& path, std::string* content, bool* missing, std::string* error) {
    *missing = false;
    content->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        *error = Reason("open", path);
        return false;
    }
    char buffer[8192];
    // Reads until end of file without relying on a size: 10000 bytes can arrive as 8192, then
    // 1808, then 0.
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = Reason("read", path);
            close(fd);
            return false;
        }
        if (got == 0) break;
        content->append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return true;
}

}  // namespace tqlogctl
