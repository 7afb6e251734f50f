// Managers built from an INI file in a temporary directory, and a peer that
// reaches the records a manager has queued.
#ifndef TQLOG_TESTS_CORE_MANAGER_FIXTURE_H
#define TQLOG_TESTS_CORE_MANAGER_FIXTURE_H

#include <memory>
#include <string>

#include "core/manager.h"
#include "support/test_files.h"

namespace tqlog {

class ManagerTestPeer {
public:
    // A copy of the oldest record still queued (after Shutdown nothing else
    // takes it); the queue gives its block back to the pool later.
    static std::unique_ptr<TQLogData> PopQueued(CTQLOGManagerImp& manager) {
        RecordPool::Returns returns;
        RecordBlock* block = manager.queue_.Pop(100, returns);
        if (block == nullptr) return nullptr;
        return std::make_unique<TQLogData>(block->data);
    }
};

namespace test {

// A manager configured by the given INI text (no file at all when null).
inline std::unique_ptr<CTQLOGManagerImp> MakeManager(const TempDir& dir, const char* ini,
                                                     bool initAppender = true) {
    std::string path = dir.File("TQLogConf.ini");
    if (ini != nullptr) WriteFile(path, ini);
    auto manager = std::make_unique<CTQLOGManagerImp>(path);
    if (initAppender) manager->InitAppender();
    return manager;
}

}  // namespace test
}  // namespace tqlog

#endif
