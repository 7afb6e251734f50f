// The ways for the file sink to notice, before each record, that its file's
// name no longer names the file it holds: asking the inotify watch of the
// file how much it has queued, and looking at the entry (fstatat beside
// fstat), both through the library's own StillNamesLogFile; beside the
// write of one line they come before, that write while the file's
// directory is watched instead (every write is then told to the watch), and
// opening and closing the file for each record, as the sink did before it
// kept the file.
//
//   tqlog_file_check_bench [directory]     default: the temporary directory
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/kept_file.h"
#include "platform/log_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The median over batches of the time per call, in nanoseconds.
template <class Call>
double MedianPerCall(Call call) {
    const int batches = 50, perBatch = 2000;
    std::vector<double> perCall;
    for (int b = 0; b < batches; ++b) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < perBatch; ++i) call();
        perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() / perBatch);
    }
    std::nth_element(perCall.begin(), perCall.begin() + batches / 2, perCall.end());
    return perCall[batches / 2];
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tqlog::platform;
    const fs::path dir = fs::path(argc > 1 ? argv[1] : fs::temp_directory_path().string()) /
                         ("tqlog_file_check_" + std::to_string(getpid()));
    fs::create_directories(dir);
    DirHandle handle = OpenLogDirectory(dir.string());
    NameWatch watch = WatchLogFiles(handle);
    NameWatch none;
    LogFileOpen status = LogFileOpen::kFailed;
    FileHandle file = OpenLogFile(handle, "check.log", true, -1, &status);
    if (handle == kNoDir || status != LogFileOpen::kOpened || !WatchHeldFile(&watch, handle, "check.log", file)) {
        std::fprintf(stderr, "cannot open a log file in %s\n", dir.c_str());
        return 1;
    }
    const std::string line = "[INFO  Main] 03-14 15:09:26.535: file record 12345 of the run\n";
    bool held = true;
    const double write = MedianPerCall([&] { AppendAll(file, line.data(), line.size()); });
    const double watched = !Watching(watch)
                               ? -1
                               : MedianPerCall([&] { held &= StillNamesLogFile(handle, &watch, "check.log", file); });
    // The same write while a watch of the directory is told of it.
    const int dirWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const bool dirWatched = dirWatch >= 0 && inotify_add_watch(dirWatch, dir.c_str(), IN_DELETE | IN_MOVED_FROM |
                                                                                     IN_MOVED_TO | IN_ATTRIB) >= 0;
    const double writeDirWatched = MedianPerCall([&] { AppendAll(file, line.data(), line.size()); });
    if (dirWatch >= 0) close(dirWatch);
    const double looked = MedianPerCall([&] { held &= StillNamesLogFile(handle, &none, "check.log", file); });
    const double reopened = MedianPerCall([&] {
        FileHandle again = OpenLogFile(handle, "check.log", false, -1, &status);
        CloseFile(again);
    });
    if (!held) std::fprintf(stderr, "the name stopped naming the file\n");

    std::printf("| per record, in %s | ns |\n|---|---|\n", dir.c_str());
    std::printf("| write of one line (the floor) | %.0f |\n", write);
    if (dirWatched) std::printf("| the same write while the directory is watched | %.0f |\n", writeDirWatched);
    if (watched < 0) {
        std::printf("| the file's inotify watch asked what it holds | no watch on this file system |\n");
    } else {
        std::printf("| the file's inotify watch asked what it holds | %.0f |\n", watched);
    }
    std::printf("| look at the entry (fstatat + fstat) | %.0f |\n", looked);
    std::printf("| open + close by name (the sink before it kept the file) | %.0f |\n", reopened);

    CloseFile(file);
    CloseNameWatch(&watch);
    CloseLogDirectory(handle);
    std::error_code error;
    fs::remove_all(dir, error);
    return held ? 0 : 1;
}
