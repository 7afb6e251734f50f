// The reader's cost per record: ReadLine (copy, checks, local time, line
// layout) and the structured ReadRecord, over a 1 MB ring in real shared
// memory that the ring writer filled with 60-byte texts. At the end of the
// data the cursor goes back to the oldest record.
//
//   build/bin/tqlog_reader_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "reader/reader.h"
#include "shm/layout.h"
#include "shm/ring_writer.h"
#include "shm/shared_mem_region.h"

namespace {

constexpr int kRingSize = (1 << 20) - tqlog::kHeaderSize;

// A region laid out as a host's, under a name no process has.
class FilledRegion {
public:
    FilledRegion() : name_("TQLOGBENCH" + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000)) {
        region_ = std::make_unique<tqlog::CSharedMemRegion>(0, name_.c_str(), tqlog::kHeaderSize + kRingSize,
                                                            false, nullptr);
        auto* block = static_cast<tqlog::SHMLOGHEAD*>(region_->GetData());
        if (block == nullptr) return;
        block->magic = tqlog::SHMLOGHEAD_MAGIC;
        block->headerSize = tqlog::kHeaderSize;
        block->ringSize = kRingSize;
        block->startTime = 1700000000;
        std::memcpy(block->modules[0].name, "Main", 5);
        block->moduleCount = 1;
        writer_.Reset(block, reinterpret_cast<unsigned char*>(block) + tqlog::kHeaderSize, kRingSize);
        const std::string text(60, 'x');
        // Half a ring: no wrap, so every read takes the same path.
        for (int i = 0; i < kRingSize / 2 / 68; ++i) {
            writer_.Append(static_cast<std::uint8_t>(text.size()), 0, 2, static_cast<std::uint32_t>(i),
                           text.data());
        }
    }
    bool Attach(tqlog::CTQLOGReaderImp* reader) const { return reader->AttachByName(name_, 0); }

private:
    std::string name_;
    std::unique_ptr<tqlog::CSharedMemRegion> region_;
    tqlog::RingWriter writer_;
};

void BM_ReadLine(benchmark::State& state) {
    FilledRegion region;
    tqlog::CTQLOGReaderImp reader;
    if (!region.Attach(&reader)) {
        state.SkipWithError("attach failed");
        return;
    }
    reader.Rewind();
    char line[1024];
    for (auto _ : state) {
        line[0] = 0;
        if (!reader.ReadLine(line, 1023) || line[0] == 0) reader.Rewind();
        benchmark::DoNotOptimize(line[0]);
    }
}
BENCHMARK(BM_ReadLine);

void BM_ReadRecord(benchmark::State& state) {
    FilledRegion region;
    tqlog::CTQLOGReaderImp reader;
    if (!region.Attach(&reader)) {
        state.SkipWithError("attach failed");
        return;
    }
    reader.Rewind();
    TQLogRecord record;
    for (auto _ : state) {
        if (reader.ReadRecord(&record) != 1) reader.Rewind();
        benchmark::DoNotOptimize(record.length);
    }
}
BENCHMARK(BM_ReadRecord);

}  // namespace

BENCHMARK_MAIN();
