// A host that loads libtqlog.so, logs and unloads it again, fifty times, with
// and without a writer thread: the host lives, keeps logging into the one
// manager, and its open files do not grow.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "tqlog.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::TempDir;

constexpr int kCycles = 50;

std::size_t OpenFileCount() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

template <class Function>
Function Find(void* library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

// args: library, dump file (empty: none). Loads, logs and unloads the
// library kCycles times; then dumps the process's ring through it.
TQLOG_CHILD_ROLE(unload_cycles) {
    const std::string& path = args.at(0);
    std::size_t filesAfterFirst = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(library != nullptr);
        auto getManager = Find<ITQLOGManager* (*)()>(library, "getTQLogInst");
        CHILD_CHECK(getManager != nullptr);
        ITQLOGManager* log = getManager();
        CHILD_CHECK(log != nullptr);
        CHILD_CHECK(log->Log(0, TQLOG_LEVEL_INFO, "", 0, "cycle %d\n", cycle));
        CHILD_CHECK(dlclose(library) == 0);
        if (cycle == 0) filesAfterFirst = OpenFileCount();
    }
    // The writer holds a log file open for a moment at each record; a leak
    // of one descriptor per cycle would be fifty.
    CHILD_CHECK(OpenFileCount() <= filesAfterFirst + 2);
    if (!args.at(1).empty()) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        CHILD_CHECK(library != nullptr);
        auto dump = Find<int (*)(int, const char*)>(library, "dumpLog2File");
        CHILD_CHECK(dump != nullptr && dump(0, args.at(1).c_str()) == 0);
        dlclose(library);
    }
    // Ends without Shutdown: the exit handler of the unloaded library runs.
    return 0;
}

TEST(LibraryUnload, LoadLogUnloadFiftyTimes) {
    const fs::path built = fs::path(test::SelfPath()).parent_path() / "libtqlog.so";
    ASSERT_TRUE(fs::exists(built)) << built;
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "async files" : "sync ring");
        TempDir dir;
        // The library reads the TQLogConf.ini beside its own file.
        const std::string library = dir.File("libtqlog.so");
        fs::copy_file(built, library);
        if (async) {
            test::WriteConfig(dir.File("TQLogConf.ini"), 3, true, dir.File("logs"));
        } else {
            test::WriteFile(dir.File("TQLogConf.ini"), "[global]\ndefault_appender=0\n");
        }
        const std::string dump = async ? "" : dir.File("dump.txt");
        ChildProcess host;
        ASSERT_TRUE(host.StartRole("unload_cycles", {library, dump}, dir.File("out.txt")));
        ASSERT_EQ(host.Wait(), 0) << test::ReadFile(dir.File("out.txt"));

        std::string text;
        if (async) {
            std::vector<std::string> files = test::ListFiles(dir.File("logs"));
            ASSERT_EQ(files.size(), 1u);
            text = test::ReadFile(dir.File("logs") + "/" + files[0]);
        } else {
            text = test::ReadFile(dump);
        }
        std::vector<std::string> lines = test::SplitLines(text);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCycles)) << text;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            EXPECT_NE(lines[cycle].find("cycle " + std::to_string(cycle) + "\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tqlog

#endif
