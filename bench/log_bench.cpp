// The cost of one log call, as the calling thread sees it: a call filtered
// out by its level, a synchronous call to the ring and to the rolling files,
// and an asynchronous call (the producer's side: record, format, push,
// signal) from 1, 2, 4 and 8 threads at once.
//
//   build/bin/tqlog_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "core/manager.h"

namespace {

namespace fs = std::filesystem;

// One manager per process at a time: each benchmark run sets up its own and
// removes it afterwards, with its configuration and log files.
std::unique_ptr<tqlog::CTQLOGManagerImp> g_manager;
fs::path g_dir;

void StartManager(int appender, bool async, int bufferMb) {
    static std::atomic<int> counter{0};
    g_dir = fs::temp_directory_path() / ("tqlog_bench_" + std::to_string(counter++));
    fs::create_directories(g_dir);
    std::string ini = (g_dir / "TQLogConf.ini").string();
    std::ofstream(ini) << "[global]\ndefault_appender = " << appender
                       << "\nasyncmode = " << (async ? 1 : 0) << "\n[appender]\nlogdir = "
                       << (g_dir / "logs").string() << "\nbuffer_max_size = " << bufferMb << "\n";
    g_manager = std::make_unique<tqlog::CTQLOGManagerImp>(ini);
    g_manager->InitAppender();
}

void StopManager(const benchmark::State&) {
    g_manager->Shutdown();
    g_manager.reset();
    std::error_code error;
    fs::remove_all(g_dir, error);
}

void SetUpSyncRing(const benchmark::State&) { StartManager(0, false, 20); }
void SetUpAsyncRing(const benchmark::State&) { StartManager(0, true, 20); }
void SetUpSyncFile(const benchmark::State&) { StartManager(3, false, 20); }

void BM_FilteredOut(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_manager->Log(0, TQLOG_LEVEL_TRACE, __FILE__, __LINE__, "dropped %d", 1));
    }
}
BENCHMARK(BM_FilteredOut)->Setup(SetUpSyncRing)->Teardown(StopManager);

void BM_SyncRing(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        g_manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "sync ring record %d of the run", ++i);
    }
}
BENCHMARK(BM_SyncRing)->Setup(SetUpSyncRing)->Teardown(StopManager);

// The writer drains into the ring on its own thread; only the producers are
// timed. A fixed count per thread bounds the records that can pile up in the
// queue while the writer catches up.
void BM_AsyncProducer(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        g_manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "async record %d of the run", ++i);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AsyncProducer)
    ->Setup(SetUpAsyncRing)
    ->Teardown(StopManager)
    ->Iterations(200000)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

void BM_SyncFile(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) {
        g_manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "sync file record %d of the run", ++i);
    }
}
BENCHMARK(BM_SyncFile)->Setup(SetUpSyncFile)->Teardown(StopManager);

}  // namespace

BENCHMARK_MAIN();
