// A small host for trying tqlog: it registers a few modules and logs from a
// few threads until it is told to stop, then shuts the logger down so that
// every queued record reaches the sink. With TQLogConf.ini beside the
// library saying default_appender=0 and asyncmode=1, its records go to the
// shared-memory ring, where `tqlogctl tail PID` shows them.
//
//   demo_host [--stop-file PATH] [--seconds N]
//
// It stops on SIGINT or SIGTERM, when PATH appears, or after N seconds.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tqlog.h"

#if defined(_WIN32)
#include <process.h>
static long CurrentPid() { return _getpid(); }
#else
#include <unistd.h>
static long CurrentPid() { return static_cast<long>(getpid()); }
#endif

namespace {

volatile std::sig_atomic_t g_signalled = 0;

extern "C" void OnStopSignal(int) {
    g_signalled = 1;
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

struct Worker {
    const char* module;
    unsigned char flags;
    int periodMs;
};

// One thread per module: an INFO record for every round, a DEBUG record with
// more detail (hidden at the default threshold INFO), and now and then a
// WARN, so that a level change shows at once in the ring.
void RunWorker(ITQLOGManager* log, unsigned char id, const Worker& worker,
               const std::atomic<bool>& stop) {
    for (int round = 1; !stop.load(); ++round) {
        log->Log(id, TQLOG_LEVEL_INFO, __FILE__, __LINE__, "%s round %d\r\n", worker.module, round);
        log->Log(id, TQLOG_LEVEL_DEBUG, __FILE__, __LINE__, "%s round %d details: %d items queued\r\n",
                 worker.module, round, round % 7);
        if (round % 10 == 0) {
            log->Log(id, TQLOG_LEVEL_WARN, __FILE__, __LINE__, "%s round %d took longer than usual\r\n",
                     worker.module, round);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(worker.periodMs));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string stopFile;
    int seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stop-file" && i + 1 < argc) {
            stopFile = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--stop-file PATH] [--seconds N]\n", argv[0]);
            return 2;
        }
    }

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);

    ITQLOGManager* log = getTQLogInst();
    if (log == nullptr) {
        std::fprintf(stderr, "demo_host: no logging manager\n");
        return 1;
    }
    CLOG_FORMAT(0, TQLOG_LEVEL_INFO, "demo host started\r\n");

    const Worker workers[] = {{"Net", TQLOG_FLAG_THREADID, 200},
                              {"Db", TQLOG_FLAG_FILELINE, 300},
                              {"Ui", 0, 500}};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (const Worker& worker : workers) {
        // Registered here, in order, so that the ids are the same every run.
        unsigned char id = log->RegisterModule(worker.module, 0, worker.flags);
        threads.emplace_back([log, id, &worker, &stop] { RunWorker(log, id, worker, stop); });
    }
    std::printf("demo_host: running, pid %ld\n", CurrentPid());
    std::fflush(stdout);

    auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (g_signalled != 0) break;
        if (!stopFile.empty() && FileExists(stopFile)) break;
        if (seconds > 0 && std::chrono::steady_clock::now() - started >= std::chrono::seconds(seconds)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    CLOG_FORMAT(0, TQLOG_LEVEL_INFO, "demo host stopping\r\n");
    // Returns once the background writer has written every queued record.
    log->Shutdown();
    std::printf("demo_host: stopped cleanly\n");
    return 0;
}
