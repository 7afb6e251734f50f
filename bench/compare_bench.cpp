// tqlog beside spdlog and beside the bare system work of each path (the
// "floor"), in one run and one table.
//
//   bench/run.sh                 builds Release and prints the table
//   tqlog_compare                the same from a build
//
// Each scenario runs in a process of its own (this program, started again
// with --scenario NAME RESULTFILE), because a process has one tqlog manager
// and one shared region, and so that one scenario's heap does not colour
// the next. Times are nanoseconds per call unless a row says otherwise;
// single calls are timed with two reads of the steady clock, whose cost is
// shown in the "timer" row and included in every per-call p50/p99.
#define TQLOG_ACTIVE_LEVEL 0  // every macro stays, so the filtered row measures the runtime check
#include "tqlog.h"

#include <spdlog/async.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include "core/manager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- helpers

std::map<std::string, double> g_results;
void Report(const std::string& key, double value) { g_results[key] = value; }

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::size_t at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }

// The median over batches of the time per call, for calls too short to time
// one by one, for several calls at once: batch by batch in turn, so that all
// of them meet the same state of a shared machine (whose speed drifts within
// seconds); the medians in the order of the calls. before(c, b) runs
// untimed ahead of batch b of call c. Each call's loop is its own template
// instance, so a call is inlined into it.
template <class Before, class... Calls>
std::array<double, sizeof...(Calls)> InterleavedMedians(int batches, int perBatch, Before before, Calls... calls) {
    std::array<std::vector<double>, sizeof...(Calls)> perCall;
    for (int b = 0; b < batches; ++b) {
        std::size_t c = 0;
        auto batch = [&](auto& call) {
            before(c, b);
            Clock::time_point start = Clock::now();
            for (int i = 0; i < perBatch; ++i) call(i);
            perCall[c++].push_back(Ns(Clock::now() - start) / perBatch);
        };
        (batch(calls), ...);
    }
    std::array<double, sizeof...(Calls)> medians{};
    for (std::size_t c = 0; c < medians.size(); ++c) medians[c] = Percentile(perCall[c], 0.5);
    return medians;
}

// For InterleavedMedians without work between batches.
void NothingBefore(std::size_t /*call*/, int /*batch*/) {}

// The same for one call.
template <class Call>
double MedianPerCall(Call call, int batches, int perBatch) {
    return InterleavedMedians(batches, perBatch, NothingBefore, call)[0];
}

// Each of threads makes perThread calls, each timed on its own; returns the
// latencies of all and the wall time from the common start to the last call.
template <class Call>
std::vector<double> TimedCalls(int threads, int perThread, Call call, double* wallNs) {
    std::vector<std::vector<double>> each(static_cast<std::size_t>(threads));
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<double>& mine = each[static_cast<std::size_t>(t)];
            mine.reserve(static_cast<std::size_t>(perThread));
            ready.fetch_add(1);
            while (!go.load()) {
            }
            for (int i = 0; i < perThread; ++i) {
                Clock::time_point start = Clock::now();
                call(t, i);
                mine.push_back(Ns(Clock::now() - start));
            }
        });
    }
    while (ready.load() < threads) {
    }
    Clock::time_point start = Clock::now();
    go.store(true);
    for (std::thread& worker : workers) worker.join();
    if (wallNs != nullptr) *wallNs = Ns(Clock::now() - start);
    std::vector<double> all;
    for (auto& mine : each) all.insert(all.end(), mine.begin(), mine.end());
    return all;
}

double CpuSeconds(clockid_t which) {
    timespec now{};
    clock_gettime(which, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ResidentMb() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// A temporary directory with a TQLogConf.ini for one tqlog manager.
struct TqlogSetup {
    fs::path dir;
    std::string ini;
    TqlogSetup(int appender, bool async, int bufferMb = 20) {
        dir = fs::temp_directory_path() / ("tqlog_compare_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ini = (dir / "TQLogConf.ini").string();
        std::ofstream(ini) << "[global]\ndefault_appender = " << appender
                           << "\nasyncmode = " << (async ? 1 : 0) << "\n[appender]\nlogdir = "
                           << (dir / "logs").string() << "/\nbuffer_max_size = " << bufferMb
                           << "\n";
    }
    ~TqlogSetup() {
        std::error_code error;
        fs::remove_all(dir, error);
    }
    std::unique_ptr<tqlog::CTQLOGManagerImp> Manager() const {
        auto manager = std::make_unique<tqlog::CTQLOGManagerImp>(ini);
        manager->InitAppender();
        return manager;
    }
};

const char kPattern[] = "[%l %n] %m-%d %H:%M:%S.%e: %v";

// The sink of spdlog's asynchronous rows: formats each record, as tqlog's
// writer does, and counts it, so records lost can be counted.
class CountingSink : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
public:
    std::atomic<long> count{0};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        count.fetch_add(1, std::memory_order_relaxed);
    }
    void flush_() override {}
};

// Records a tqlog ring holds, read back through the reader of this process.
long RingRecords() {
    ITQLOGReader* reader = getTQLOGReader();
    if (reader == nullptr || !reader->Attach(0)) return -1;
    reader->Rewind();
    long count = 0;
    char line[512];
    for (;;) {
        line[0] = '\0';
        if (!reader->ReadLine(line, sizeof(line))) return -1;
        if (line[0] == '\0') return count;
        ++count;
    }
}

// -------------------------------------------------------------- scenarios

void FilteredScenario() {
    Report("timer", MedianPerCall([](int) { Clock::time_point t = Clock::now(); (void)t; }, 200, 10000) * 2);

    // The floor: the load and compare any filter needs.
    static volatile unsigned char threshold = 2;
    volatile int sink = 0;
    TqlogSetup setup(0, false, 1);
    tqlog::SetConfigPathForTesting(setup.ini);
    ITQLOGManager* manager = getTQLogInst();
    ITQLOGManager* volatile through = manager;  // keeps the call virtual
    auto logger = std::make_shared<spdlog::logger>("f", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(spdlog::level::info);
    const auto medians = InterleavedMedians(
        200, 100000, NothingBefore, [&](int i) { if ((i & 1) >= threshold) sink = sink + 1; },
        [&](int i) { through->Log(0, TQLOG_LEVEL_DEBUG, __FILE__, __LINE__, "dropped %d", i); },
        [&](int i) { TQLOG_DEBUG(0, "dropped %d", i); }, [&](int i) { logger->debug("dropped {}", i); });
    Report("filtered.floor", medians[0]);
    Report("filtered.tqlog.virtual", medians[1]);
    Report("filtered.tqlog.macro", medians[2]);
    Report("filtered.spdlog", medians[3]);
}

// Runs call untimed for a while: a host that has logged for a moment, with
// its caches warm and its clock calibrated (which takes about 20 ms).
template <class Call>
void WarmUp(Call call) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(100);
    for (int i = 0; Clock::now() < end; ++i) {
        for (int j = 0; j < 100; ++j) call(i * 100 + j);
    }
}

void SyncRingScenario() {
    char text[256];
    auto floorCall = [&](int i) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::snprintf(text, sizeof(text), "connected %d", i + static_cast<int>(now.tv_nsec & 1));
    };
    TqlogSetup setup(0, false, 20);
    auto manager = setup.Manager();
    auto tqlogCall = [&](int i) { manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "connected %d", i); };
    // The same record from a module whose records carry the thread id.
    const unsigned char threaded = manager->RegisterModule("Tid", 0, TQLOG_FLAG_THREADID);
    auto threadedCall = [&](int i) { manager->Log(threaded, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "connected %d", i); };
    auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
    auto logger = std::make_shared<spdlog::logger>("Main", ring);
    logger->set_pattern(kPattern);
    auto spdlogCall = [&](int i) { logger->info("connected {}", i); };

    // Past the ring's first lap, whose pages the kernel provides as it goes.
    WarmUp(tqlogCall);
    WarmUp(spdlogCall);
    const auto medians = InterleavedMedians(200, 5000, NothingBefore, floorCall, tqlogCall, threadedCall, spdlogCall);
    Report("syncring.floor", medians[0]);
    Report("syncring.tqlog", medians[1]);
    Report("syncring.tqlog.tid", medians[2]);
    Report("syncring.spdlog", medians[3]);

    // Eight threads at once, in rounds of each in turn.
    std::vector<double> tqlogEight, spdlogEight;
    for (int round = 0; round < 4; ++round) {
        std::vector<double> calls = TimedCalls(8, 12500, [&](int, int i) {
            manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "connected %d", i);
        }, nullptr);
        tqlogEight.insert(tqlogEight.end(), calls.begin(), calls.end());
        calls = TimedCalls(8, 12500, [&](int, int i) { logger->info("connected {}", i); }, nullptr);
        spdlogEight.insert(spdlogEight.end(), calls.begin(), calls.end());
    }
    Report("syncring8.tqlog.p50", Percentile(tqlogEight, 0.5));
    Report("syncring8.spdlog.p50", Percentile(spdlogEight, 0.5));
}

// args: threads. Both loggers take perThread records from each thread; the
// throughput counts until the last record has reached the sink.
void AsyncScenario(int threads) {
    const int perThread = 100000;
    const long total = static_cast<long>(threads) * perThread;
    const std::string key = "async" + std::to_string(threads);
    {
        TqlogSetup setup(0, true, 200);  // room for every record: the ring counts them
        auto manager = setup.Manager();
        double wall = 0;
        std::vector<double> calls = TimedCalls(threads, perThread, [&](int t, int i) {
            manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "async %d record %d", t, i);
        }, &wall);
        Clock::time_point drained = Clock::now();
        manager->Shutdown();
        wall += Ns(Clock::now() - drained);
        Report(key + ".tqlog.p50", Percentile(calls, 0.5));
        Report(key + ".tqlog.p99", Percentile(calls, 0.99));
        Report(key + ".tqlog.rate", static_cast<double>(total) / wall * 1e3);  // M records/s
        long kept = RingRecords();
        Report(key + ".tqlog.lost", kept < 0 ? -1 : static_cast<double>(total - kept));
    }
    {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<CountingSink>();
        auto logger = std::make_shared<spdlog::async_logger>("Main", sink, pool,
                                                             spdlog::async_overflow_policy::block);
        logger->set_pattern(kPattern);
        double wall = 0;
        std::vector<double> calls = TimedCalls(threads, perThread, [&](int t, int i) {
            logger->info("async {} record {}", t, i);
        }, &wall);
        Clock::time_point drained = Clock::now();
        while (sink->count.load() + static_cast<long>(pool->overrun_counter()) < total) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        wall += Ns(Clock::now() - drained);
        Report(key + ".spdlog.p50", Percentile(calls, 0.5));
        Report(key + ".spdlog.p99", Percentile(calls, 0.99));
        Report(key + ".spdlog.rate", static_cast<double>(total) / wall * 1e3);
        Report(key + ".spdlog.lost", static_cast<double>(total - sink->count.load()));
    }
}

// One record every periodUs: the producer's cost per call, and the CPU the
// rest of the process (the writer) spends, as a share of one core.
void PacedScenario(int periodUs) {
    const int records = periodUs <= 10 ? 20000 : 1000;
    const std::string key = "paced" + std::to_string(periodUs);
    auto run = [&](const std::function<void(int)>& call) {
        std::vector<double> calls;
        calls.reserve(static_cast<std::size_t>(records));
        double processStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double threadStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        Clock::time_point wallStart = Clock::now();
        Clock::time_point next = wallStart;
        for (int i = 0; i < records; ++i) {
            next += std::chrono::microseconds(periodUs);
            // Short gaps are waited out spinning (a sleep would last 50 µs or
            // more); this thread's CPU is left out of the writer's anyway.
            if (periodUs < 100) {
                while (Clock::now() < next) {
                }
            } else {
                std::this_thread::sleep_until(next);
            }
            Clock::time_point start = Clock::now();
            call(i);
            calls.push_back(Ns(Clock::now() - start));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double wall = Ns(Clock::now() - wallStart) * 1e-9;
        double others = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart) -
                        (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadStart);
        return std::make_pair(Percentile(calls, 0.5), 100.0 * others / wall);
    };
    {
        TqlogSetup setup(0, true, 20);
        auto manager = setup.Manager();
        auto result = run([&](int i) {
            manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "paced record %d", i);
        });
        Report(key + ".tqlog.p50", result.first);
        Report(key + ".tqlog.cpu", result.second);
        manager->Shutdown();
    }
    {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto logger = std::make_shared<spdlog::async_logger>(
            "Main", std::make_shared<CountingSink>(), pool, spdlog::async_overflow_policy::block);
        logger->set_pattern(kPattern);
        auto result = run([&](int i) { logger->info("paced record {}", i); });
        Report(key + ".spdlog.p50", result.first);
        Report(key + ".spdlog.cpu", result.second);
    }
}

// Lines in a file; 0 for none.
long LinesIn(const fs::path& file) {
    std::ifstream in(file);
    long lines = 0;
    std::string line;
    while (std::getline(in, line)) ++lines;
    return lines;
}

// The synchronous file sink, which keeps its file open and checks before
// each record that the name still names it. Between batches the file is
// rotated as logrotate's `create` does it (renamed, a new empty file made
// under the name) or deleted; records lost = records logged - lines found
// in the rotated files, in each file just before its delete, and in the
// last one.
void SyncFileScenario() {
    TqlogSetup setup(3, false, 20);
    const fs::path logs = setup.dir / "logs";
    fs::create_directories(logs);
    const std::string line = "[INFO  Main] 03-14 15:09:26.535: file record 12345 of the run\n";
    const int batches = 100, perBatch = 500;
    const int floorFile = open((setup.dir / "floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (floorFile < 0) std::abort();

    auto manager = setup.Manager();
    manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "file record %d of the run\n", -1);
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
    if (files.size() != 1) std::abort();
    const fs::path path = files[0];

    auto buffered = std::make_shared<spdlog::logger>(
        "Main", std::make_shared<spdlog::sinks::basic_file_sink_mt>((setup.dir / "spdlog.log").string()));
    buffered->set_pattern(kPattern);
    // The same with each record handed to the system before the call
    // returns, as tqlog does (a crash of the host loses none).
    auto flushed = std::make_shared<spdlog::logger>(
        "Main", std::make_shared<spdlog::sinks::basic_file_sink_mt>((setup.dir / "spdlog.flushed.log").string()));
    flushed->set_pattern(kPattern);
    flushed->flush_on(spdlog::level::trace);

    // Batch by batch in turn; before each of tqlog's batches but the first
    // its file is rotated, every tenth time deleted (not timed).
    long found = 0;
    auto rotate = [&](std::size_t call, int batch) {
        if (call != 1) return;
        if (batch % 10 == 9) {
            found += LinesIn(path);
            fs::remove(path);
        } else if (batch > 0) {
            fs::rename(path, logs / ("rotated." + std::to_string(batch)));
            std::ofstream(path.string()).close();
        }
    };
    const auto medians = InterleavedMedians(
        batches, perBatch, rotate, [&](int) { if (write(floorFile, line.data(), line.size()) < 0) std::abort(); },
        [&](int i) { manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "file record %d of the run\n", i); },
        [&](int i) { buffered->info("file record {} of the run", i); },
        [&](int i) { flushed->info("file record {} of the run", i); });
    close(floorFile);
    Report("syncfile.floor", medians[0]);
    Report("syncfile.tqlog", medians[1]);
    Report("syncfile.spdlog", medians[2]);
    Report("syncfile.spdlog.flushed", medians[3]);
    manager->Shutdown();
    for (const fs::directory_entry& entry : fs::directory_iterator(logs)) found += LinesIn(entry.path());
    Report("syncfile.tqlog.lost", static_cast<double>(1 + batches * perBatch - found));
}

// 1.5 M records queued behind a writer that cannot write (the console sink
// into a pipe nobody reads yet), then drained.
void BacklogScenario() {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    std::fflush(stdout);
    dup2(pipeEnds[1], 1);
    close(pipeEnds[1]);

    // The reader of the pipe is started before the burst and waits: a thread
    // made after it would sit on top of the heap and keep the drained
    // records' memory from going back to the system.
    std::atomic<bool> go{false};
    std::thread drain([&] {
        while (!go.load()) std::this_thread::yield();
        char buffer[65536];
        while (read(pipeEnds[0], buffer, sizeof(buffer)) > 0) {
        }
    });
    TqlogSetup setup(1, true, 20);
    auto manager = setup.Manager();
    const int records = 1500000;
    double before = ResidentMb();
    for (int i = 0; i < records; ++i) {
        manager->Log(0, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "backlog record %d\n", i);
    }
    double queued = ResidentMb();
    go.store(true);
    manager->Shutdown();
    double after = ResidentMb();
    std::fflush(stdout);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);  // ends the drain thread's reads
    close(devnull);
    drain.join();
    Report("backlog.bytes", (queued - before) * 1048576.0 / records);
    Report("backlog.before", before);
    Report("backlog.peak", queued);
    Report("backlog.after", after);
}

// ------------------------------------------------------------------ table

std::map<std::string, double> RunScenario(const std::string& self, const std::string& name) {
    std::string file = (fs::temp_directory_path() / ("tqlog_compare_" + name + "_" +
                                                     std::to_string(getpid()))).string();
    std::string command = "'" + self + "' --scenario " + name + " '" + file + "' </dev/null";
    std::map<std::string, double> values;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "scenario %s failed\n", name.c_str());
        return values;
    }
    std::ifstream in(file);
    std::string key;
    double value;
    while (in >> key >> value) values[key] = value;
    std::remove(file.c_str());
    return values;
}

std::string Fixed(double value, int digits) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.*f", digits, value);
    return text;
}

std::string Ratio(double a, double b) { return b > 0 ? Fixed(a / b, 2) + "×" : "—"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--scenario") == 0) {
        std::string name = argv[2];
        if (name == "filtered") FilteredScenario();
        else if (name == "syncring") SyncRingScenario();
        else if (name.rfind("async", 0) == 0) AsyncScenario(std::atoi(name.c_str() + 5));
        else if (name.rfind("paced", 0) == 0) PacedScenario(std::atoi(name.c_str() + 5));
        else if (name == "syncfile") SyncFileScenario();
        else if (name == "backlog") BacklogScenario();
        else return 2;
        std::ofstream out(argv[3]);
        for (auto& entry : g_results) out << entry.first << ' ' << entry.second << '\n';
        return 0;
    }

    const std::string self = fs::canonical("/proc/self/exe").string();
    std::map<std::string, double> r;
    for (const char* name : {"filtered", "syncring", "async1", "async2", "async4", "async8",
                             "paced10", "paced1000", "syncfile", "backlog"}) {
        std::fprintf(stderr, "running %s ...\n", name);
        std::map<std::string, double> values = RunScenario(self, name);
        r.insert(values.begin(), values.end());
    }

    auto ns = [](double v) { return v < 10 ? Fixed(v, 1) : Fixed(v, 0); };
    std::printf("| path | tqlog | spdlog | floor | tqlog ÷ spdlog | tqlog ÷ floor |\n");
    std::printf("|---|---|---|---|---|---|\n");
    std::printf("| timer (two clock reads, in every p50/p99) | %s | | | | |\n", ns(r["timer"]).c_str());
    std::printf("| filtered, virtual Log | %s | %s | %s | %s | %s |\n", ns(r["filtered.tqlog.virtual"]).c_str(),
                ns(r["filtered.spdlog"]).c_str(), ns(r["filtered.floor"]).c_str(),
                Ratio(r["filtered.tqlog.virtual"], r["filtered.spdlog"]).c_str(),
                Ratio(r["filtered.tqlog.virtual"], r["filtered.floor"]).c_str());
    std::printf("| filtered, TQLOG_DEBUG macro | %s | %s | %s | %s | %s |\n", ns(r["filtered.tqlog.macro"]).c_str(),
                ns(r["filtered.spdlog"]).c_str(), ns(r["filtered.floor"]).c_str(),
                Ratio(r["filtered.tqlog.macro"], r["filtered.spdlog"]).c_str(),
                Ratio(r["filtered.tqlog.macro"], r["filtered.floor"]).c_str());
    std::printf("| sync ring, 1 thread (\"connected %%d\") | %s | %s | %s (clock + vsnprintf) | %s | %s |\n",
                ns(r["syncring.tqlog"]).c_str(), ns(r["syncring.spdlog"]).c_str(), ns(r["syncring.floor"]).c_str(),
                Ratio(r["syncring.tqlog"], r["syncring.spdlog"]).c_str(),
                Ratio(r["syncring.tqlog"], r["syncring.floor"]).c_str());
    std::printf("| sync ring, 1 thread, module with the thread-id flag | %s | %s | | %s | |\n",
                ns(r["syncring.tqlog.tid"]).c_str(), ns(r["syncring.spdlog"]).c_str(),
                Ratio(r["syncring.tqlog.tid"], r["syncring.spdlog"]).c_str());
    std::printf("| sync ring, 8 threads, p50 | %s | %s | | %s | |\n", ns(r["syncring8.tqlog.p50"]).c_str(),
                ns(r["syncring8.spdlog.p50"]).c_str(),
                Ratio(r["syncring8.tqlog.p50"], r["syncring8.spdlog.p50"]).c_str());
    for (int threads : {1, 2, 4, 8}) {
        std::string k = "async" + std::to_string(threads);
        std::printf("| async, %d thread%s, p50 / p99 | %s / %s | %s / %s | | %s / %s | |\n", threads,
                    threads == 1 ? "" : "s", ns(r[k + ".tqlog.p50"]).c_str(), ns(r[k + ".tqlog.p99"]).c_str(),
                    ns(r[k + ".spdlog.p50"]).c_str(), ns(r[k + ".spdlog.p99"]).c_str(),
                    Ratio(r[k + ".tqlog.p50"], r[k + ".spdlog.p50"]).c_str(),
                    Ratio(r[k + ".tqlog.p99"], r[k + ".spdlog.p99"]).c_str());
        std::printf("| async, %d thread%s, M records/s (lost) | %s (%.0f) | %s (%.0f) | | %s | |\n", threads,
                    threads == 1 ? "" : "s", Fixed(r[k + ".tqlog.rate"], 2).c_str(), r[k + ".tqlog.lost"],
                    Fixed(r[k + ".spdlog.rate"], 2).c_str(), r[k + ".spdlog.lost"],
                    Ratio(r[k + ".tqlog.rate"], r[k + ".spdlog.rate"]).c_str());
    }
    std::printf("| async 8-thread p50 ÷ 1-thread p50 | %s | %s | | | |\n",
                Ratio(r["async8.tqlog.p50"], r["async1.tqlog.p50"]).c_str(),
                Ratio(r["async8.spdlog.p50"], r["async1.spdlog.p50"]).c_str());
    for (int period : {10, 1000}) {
        std::string k = "paced" + std::to_string(period);
        std::printf("| async, one record per %s, producer p50 | %s | %s | | %s | |\n",
                    period == 10 ? "10 µs" : "1 ms", ns(r[k + ".tqlog.p50"]).c_str(),
                    ns(r[k + ".spdlog.p50"]).c_str(), Ratio(r[k + ".tqlog.p50"], r[k + ".spdlog.p50"]).c_str());
        std::printf("| async, one record per %s, writer CPU %% of a core | %s | %s | | | |\n",
                    period == 10 ? "10 µs" : "1 ms", Fixed(r[k + ".tqlog.cpu"], 1).c_str(),
                    Fixed(r[k + ".spdlog.cpu"], 1).c_str());
    }
    std::printf("| sync file, rotated and deleted between batches (spdlog: basic_file_sink_mt, buffered) | %s | %s | %s (write) | %s | %s |\n",
                ns(r["syncfile.tqlog"]).c_str(), ns(r["syncfile.spdlog"]).c_str(), ns(r["syncfile.floor"]).c_str(),
                Ratio(r["syncfile.tqlog"], r["syncfile.spdlog"]).c_str(),
                Ratio(r["syncfile.tqlog"], r["syncfile.floor"]).c_str());
    std::printf("| sync file (spdlog: the same, flushed on every record) | %s | %s | %s (write) | %s | %s |\n",
                ns(r["syncfile.tqlog"]).c_str(), ns(r["syncfile.spdlog.flushed"]).c_str(),
                ns(r["syncfile.floor"]).c_str(), Ratio(r["syncfile.tqlog"], r["syncfile.spdlog.flushed"]).c_str(),
                Ratio(r["syncfile.tqlog"], r["syncfile.floor"]).c_str());
    std::printf("| sync file, records lost to the rotations and deletes | %.0f | | | | |\n",
                r["syncfile.tqlog.lost"]);
    std::printf("| backlog of 1.5 M queued records: bytes per record | %s | | | | |\n",
                Fixed(r["backlog.bytes"], 0).c_str());
    std::printf("| backlog: resident MB before / at the peak / after the drain | %s / %s / %s | | | | |\n",
                Fixed(r["backlog.before"], 0).c_str(), Fixed(r["backlog.peak"], 0).c_str(),
                Fixed(r["backlog.after"], 0).c_str());
    return 0;
}
