/*
 * Gives tests throwaway directories and reads and writes whole files. A missing file or directory
 * does not throw here but shows as an empty string, false or an empty list. WaitForFileContent
 * relies on that: it can start polling before the other process has created the file.
 */
#include "support/test_files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace tqlog {
namespace test {

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;) {
        // The process id separates test processes running at once, the counter the objects within
        // one. If tqlog_test_812_0 is left over from an earlier process, create_directory returns
        // false and tqlog_test_812_1 is tried.
        fs::path candidate = base / ("tqlog_test_" + std::to_string(platform::CurrentProcessId()) +
                                     "_" + std::to_string(counter++));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // Restores the owner's access in case a test took it away, since remove_all could not empty
    // the directory without it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

std::string TempDir::File(const std::string& name) const {
    return path_ + platform::PathSeparator() + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

std::vector<std::string> ListFiles(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

bool WaitForFileContent(const std::string& path, const std::string& text, int timeoutMs) {
    // The steady clock keeps the timeout right when the system time changes. A timeout of 0
    // returns false without reading the file.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        SleepMs(10);
    }
    return false;
}

void SleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace test
}  // namespace tqlog
