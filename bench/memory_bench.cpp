// Memory on demand: the memory a 20 MB ring host holds as its ring fills.
// This process is the host (synchronous ring sink). It prints, after the
// region is created, after one record, half a lap and one lap, the shared
// memory the process has touched (RssShmem of /proc/self/status) and the
// memory the region's object holds (its allocated blocks in /dev/shm, which
// counts what the writer backed ahead of its records), and then the cost per
// record of the first lap, which backs the ring a step at a time, beside the
// second lap, which backs nothing.
//
//   build/bin/tqlog_memory_bench          (Release: bash bench/run.sh builds it)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "core/manager.h"
#include "shm/layout.h"
#include "util/process_id.h"

namespace {

constexpr int kRingMb = 20;

long StatusKb(const char* name) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long value = -1;
    const std::size_t length = std::char_traits<char>::length(name);
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::string(line).compare(0, length, name) == 0 && line[length] == ':') {
            value = std::atol(line + length + 1);
        }
    }
    std::fclose(status);
    return value;
}

long ObjectKb() {
    struct stat object {};
    const std::string path = "/dev/shm/Global.tqlogbuffer" + tqlog::GetProcessIdString();
    if (stat(path.c_str(), &object) != 0) return -1;
    return static_cast<long>(object.st_blocks) * 512 / 1024;
}

void Row(const char* when) {
    std::printf("| %-28s | %8ld | %8ld |\n", when, StatusKb("RssShmem"), ObjectKb());
}

// Logs until the write position has passed `until` of the ring (or wrapped,
// for until = 1.0); returns the records and the nanoseconds they took.
struct Span {
    long records;
    double nanos;
};

Span LogUntil(tqlog::CTQLOGManagerImp* log, double until, long first) {
    const tqlog::SHMLOGHEAD* control = log->ControlBlock();
    const std::int32_t ringSize = control->ringSize;
    const auto target = static_cast<std::int32_t>(until * ringSize);
    long n = first;
    std::int32_t previous = control->writePos;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        log->Log(0, TQLOG_LEVEL_INFO, "", 0, "connected %ld\n", n++);
        const std::int32_t now = control->writePos;
        if (now < previous || (until < 1.0 && now >= target)) break;
        previous = now;
    }
    const double nanos =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    return {n - first, nanos};
}

}  // namespace

int main() {
    char dir[] = "/tmp/tqlog_memory_benchXXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string ini = std::string(dir) + "/TQLogConf.ini";
    FILE* file = std::fopen(ini.c_str(), "w");
    if (file == nullptr) return 1;
    std::fprintf(file, "[global]\ndefault_appender=0\nasyncmode=0\n[appender]\nbuffer_max_size=%d\n", kRingMb);
    std::fclose(file);
    tqlog::SetConfigPathForTesting(ini);

    std::printf("A %d MB ring host (synchronous), resident memory in kB:\n\n", kRingMb);
    std::printf("| %-28s | %8s | %8s |\n", "after", "RssShmem", "object");
    std::printf("|%s|%s|%s|\n", std::string(30, '-').c_str(), std::string(10, '-').c_str(),
                std::string(10, '-').c_str());
    auto* log = static_cast<tqlog::CTQLOGManagerImp*>(getTQLogInst());
    if (log == nullptr || log->ControlBlock() == nullptr) return 1;
    Row("creation");
    log->Log(0, TQLOG_LEVEL_INFO, "", 0, "connected %d\n", 0);
    Row("one record");
    Span half = LogUntil(log, 0.5, 1);
    Row("half a lap");
    Span rest = LogUntil(log, 1.0, 1 + half.records);
    Row("one lap");
    Span second = LogUntil(log, 1.0, 1 + half.records + rest.records);
    Row("two laps");

    const double firstLap = (half.nanos + rest.nanos) / static_cast<double>(half.records + rest.records);
    std::printf("\nns per record: first lap %.1f (backing the ring as it goes), second lap %.1f\n",
                firstLap, second.nanos / static_cast<double>(second.records));
    unlink(ini.c_str());
    rmdir(dir);
    return 0;
}
