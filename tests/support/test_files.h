// Real files in a temporary directory, and waiting on what another process
// writes.
#ifndef TQLOG_TESTS_TEST_FILES_H
#define TQLOG_TESTS_TEST_FILES_H

#include <string>
#include <vector>

namespace tqlog {
namespace test {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // The directory's path, without a trailing separator.
    const std::string& Path() const { return path_; }
    // Path() + separator + name.
    std::string File(const std::string& name) const;

private:
    std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// The names of the regular files in a directory, sorted.
std::vector<std::string> ListFiles(const std::string& directory);
// Polls until the file contains text, or timeoutMs have passed.
bool WaitForFileContent(const std::string& path, const std::string& text, int timeoutMs = 20000);
void SleepMs(int milliseconds);

}  // namespace test
}  // namespace tqlog

#endif
