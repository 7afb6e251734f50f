// A region laid out by the test itself under the name of a process that does
// not exist, so the reader can be pointed at exact bytes: a real control
// block and ring written by the ring writer, then changed at will.
#ifndef TQLOG_TESTS_READER_FAKE_REGION_H
#define TQLOG_TESTS_READER_FAKE_REGION_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/process.h"
#include "ring/ring_writer.h"
#include "shm/layout.h"
#include "shm/shared_mem_region.h"
#include "util/process_id.h"

namespace tqlog {
namespace test {

// Process ids never reach 10 million on the platforms built here; adding the
// test's own id keeps tests that run in parallel apart. salt (0 to 15)
// tells apart the regions of one test.
inline int FakePid(int salt = 0) {
    return 10000000 + static_cast<int>(platform::CurrentProcessId()) * 16 + salt;
}

class FakeRegion {
public:
    // A control block with the ring sink's sizes: ringSize bytes of ring
    // (0: none) behind the block, an empty ring and no modules. startTime is
    // the block's time base. Under the global name, or with local under the
    // local name a process of that pid would have (its session reads as 0:
    // there is no such process).
    explicit FakeRegion(std::int32_t ringSize, int salt = 0, std::int64_t startTime = 1700000000,
                        bool local = false)
        : pid_(FakePid(salt)),
          local_(local),
          mappedRing_(ringSize),
          region_(new CSharedMemRegion(local ? 3 : 2, (std::string(kRegionBaseName) + FormatProcessId(pid_)).c_str(),
                                       kHeaderSize + mappedRing_, local ? "0" : nullptr)) {
        block_ = static_cast<SHMLOGHEAD*>(region_->GetData());
        if (block_ == nullptr) return;
        std::memset(block_, 0, static_cast<std::size_t>(kHeaderSize + mappedRing_));
        block_->magic = SHMLOGHEAD_MAGIC;
        block_->headerSize = kHeaderSize;
        block_->ringSize = ringSize;
        block_->startTime = startTime;
        writer_.Reset(block_, Ring(), ringSize);
    }

    bool Ok() const { return block_ != nullptr; }
    int Pid() const { return pid_; }
    SHMLOGHEAD* Block() { return block_; }
    unsigned char* Ring() { return reinterpret_cast<unsigned char*>(block_) + kHeaderSize; }
    std::int32_t MappedRing() const { return mappedRing_; }
    RingWriter& Writer() { return writer_; }
    // The name of the shared object, for views of it of the test's own.
    const std::string& ObjectName() const { return local_ ? region_->LocalName() : region_->GlobalName(); }

    // Fills the next entry the way the manager does and publishes the count.
    unsigned char AddModule(const char* name, unsigned char level = 2, unsigned char enabled = 1,
                            unsigned char fileLine = 0, unsigned char threadId = 0) {
        unsigned char id = block_->moduleCount;
        ModuleEntry& entry = block_->modules[id];
        std::size_t length = std::strlen(name);
        if (length > sizeof(entry.name) - 1) length = sizeof(entry.name) - 1;
        std::memcpy(entry.name, name, length);
        entry.level = level;
        entry.enabled = enabled;
        entry.fileLine = fileLine;
        entry.threadId = threadId;
        block_->moduleCount = static_cast<std::uint8_t>(id + 1);
        return id;
    }

    void Append(const std::string& text, unsigned char module = 0, unsigned char level = 2,
                std::uint32_t timeMs = 0) {
        writer_.Append(static_cast<std::uint8_t>(text.size()), module, level, timeMs, text.data());
    }

    // The whole data: control block and the mapped ring bytes.
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(block_); }
    std::size_t DataSize() const { return static_cast<std::size_t>(kHeaderSize + mappedRing_); }

private:
    int pid_;
    bool local_;
    std::int32_t mappedRing_;
    std::unique_ptr<CSharedMemRegion> region_;
    SHMLOGHEAD* block_ = nullptr;
    RingWriter writer_;
};

}  // namespace test
}  // namespace tqlog

#endif
