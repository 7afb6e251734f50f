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
    // Makes a synchronous manager queue its records with no writer to take
    // them, so that the test can look at them.
    static void QueueWithoutWriter(CTQLOGManagerImp& manager) {
        manager.asyncMode_ = true;
        manager.queueOpen_.store(true);
    }
    // The oldest record still queued; only for a queue without a writer.
    static std::unique_ptr<TQLogData> PopQueued(CTQLOGManagerImp& manager) {
        return std::unique_ptr<TQLogData>(manager.queue_.Pop(100));
    }
    static bool QueueIsEmpty(CTQLOGManagerImp& manager) {
        TQLogData* record = manager.queue_.Pop(100);
        delete record;
        return record == nullptr;
    }
    static bool WriterKeepsRunning(CTQLOGManagerImp& manager) { return manager.writer_.IsRunning(); }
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
