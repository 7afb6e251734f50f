// The reader's cost per record on a healthy ring: ReadLine (copy, checks,
// local time, line layout) and the structured ReadRecord, over a 1 MB ring
// in real shared memory that the ring writer filled with 60-byte texts, in
// its first lap and after several (where every copy is checked against the
// writer's drop sequence); and a follower that reads each record as it is
// written, then finds the end. At the end of the data the cursor goes back
// to the oldest record.
//
//   build/bin/tqlog_reader_bench [--benchmark_filter=...]
//   bash bench/reader_compare.sh [COMMIT]   this tree beside an earlier one
//
// Only the reader's interface is used, so that the same file measures an
// earlier tree too (reader_compare.sh).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/process.h"
#include "reader/reader.h"
#include "ring/ring_writer.h"
#include "shm/layout.h"
#include "shm/shared_mem_region.h"
#include "util/process_id.h"

namespace {

constexpr int kRingSize = (1 << 20) - tqlog::kHeaderSize;
const std::string kText(60, 'x');

// A region laid out as a host's, under the name of a process id that no
// process has (ids stay below 10 million here).
class FilledRegion {
public:
    explicit FilledRegion(int laps)
        : pid_(20000000 + static_cast<int>(tqlog::platform::CurrentProcessId() % 1000000) * 4 + laps) {
        const std::string name = std::string(tqlog::kRegionBaseName) + tqlog::FormatProcessId(pid_);
        region_ = std::make_unique<tqlog::CSharedMemRegion>(0, name.c_str(), tqlog::kHeaderSize + kRingSize, nullptr);
        auto* block = static_cast<tqlog::SHMLOGHEAD*>(region_->GetData());
        if (block == nullptr) return;
        block->magic = tqlog::SHMLOGHEAD_MAGIC;
        block->headerSize = tqlog::kHeaderSize;
        block->ringSize = kRingSize;
        block->startTime = 1700000000;
        std::memcpy(block->modules[0].name, "Main", 5);
        block->moduleCount = 1;
        writer_.Reset(block, reinterpret_cast<unsigned char*>(block) + tqlog::kHeaderSize, kRingSize);
        // Half a ring for the first lap, else that many laps and a half.
        const int records = (laps * 2 + 1) * (kRingSize / 2 / 68);
        for (int i = 0; i < records; ++i) Append();
    }
    bool Attach(tqlog::CTQLOGReaderImp* reader) const { return reader->Attach(pid_); }
    void Append() {
        writer_.Append(static_cast<std::uint8_t>(kText.size()), 0, 2, time_++, kText.data());
    }

private:
    int pid_;
    std::uint32_t time_ = 0;
    std::unique_ptr<tqlog::CSharedMemRegion> region_;
    tqlog::RingWriter writer_;
};

// Every kept record as a line, again and again.
void BM_ReadLine(benchmark::State& state) {
    FilledRegion region(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_ReadLine)->Arg(0)->Arg(3)->ArgName("laps");

void BM_ReadRecord(benchmark::State& state) {
    FilledRegion region(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_ReadRecord)->Arg(0)->Arg(3)->ArgName("laps");

// A follower at the head of a ring that has wrapped: the writer appends one
// record, the follower reads it as a line, and its next call finds the end.
void BM_FollowLine(benchmark::State& state) {
    FilledRegion region(3);
    tqlog::CTQLOGReaderImp reader;
    if (!region.Attach(&reader)) {
        state.SkipWithError("attach failed");
        return;
    }
    reader.SeekToEnd();
    char line[1024];
    for (auto _ : state) {
        region.Append();
        line[0] = 0;
        bool record = reader.ReadLine(line, 1023) && line[0] != 0;
        line[0] = 0;
        bool end = reader.ReadLine(line, 1023) && line[0] == 0;
        if (!record || !end) {
            state.SkipWithError("the follower lost the writer");
            return;
        }
    }
}
BENCHMARK(BM_FollowLine);

}  // namespace

BENCHMARK_MAIN();
