// Managers built from an INI file in a temporary directory, and a peer that
// reaches the records a manager has queued.
#ifndef TQLOG_TESTS_CORE_MANAGER_FIXTURE_H
#define TQLOG_TESTS_CORE_MANAGER_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "core/manager.h"
#include "core/manager_parts.h"
#include "reader/reader.h"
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
    // A copy of the oldest record still queued; only for a queue without a
    // writer. The queue gives the record's block back to the pool later.
    static std::unique_ptr<TQLogData> PopQueued(CTQLOGManagerImp& manager) {
        auto record = std::make_unique<TQLogData>();
        if (!manager.parts_->writer.TakeForTesting(record.get())) return nullptr;
        return record;
    }
    static bool QueueIsEmpty(CTQLOGManagerImp& manager) {
        TQLogData record;
        return !manager.parts_->writer.TakeForTesting(&record);
    }
    // Slots of the threads' rings made from now on; 0: none.
    static void SetRingSlots(CTQLOGManagerImp& manager, std::uint32_t slots) {
        manager.parts_->writer.SetRingSlots(slots);
    }
    static bool WriterKeepsRunning(CTQLOGManagerImp& manager) { return manager.parts_->writer.KeepsRunning(); }
    // Whether nothing is queued, without taking anything; any thread.
    static bool NothingQueued(CTQLOGManagerImp& manager) { return manager.parts_->writer.IsEmpty(); }
    // Wakes the writer as a record would, with nothing queued.
    static void WakeWriter(CTQLOGManagerImp& manager) { manager.parts_->writer.Wake(); }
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

// Every line of a reader's ring, oldest first; the reader stays where it
// ended.
inline std::vector<std::string> ReadAllLines(CTQLOGReaderImp& reader) {
    std::vector<std::string> lines;
    reader.Rewind();
    for (;;) {
        char line[1024] = {};
        if (!reader.ReadLine(line, 1023) || line[0] == '\0') return lines;
        lines.emplace_back(line);
    }
}

// The lines of text that contain what.
inline std::size_t CountContaining(const std::vector<std::string>& lines, const std::string& what) {
    std::size_t count = 0;
    for (const std::string& line : lines) count += line.find(what) != std::string::npos ? 1 : 0;
    return count;
}

}  // namespace test
}  // namespace tqlog

#endif
