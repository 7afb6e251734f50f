// A host that loads tqlog.dll, logs through it and frees it again, many
// times over, as a plug-in host would. Once a manager exists the DLL must
// stay loaded, so that the writer thread and the exit handler never run code
// that is gone, and the cycles must not pile up handles or views.
//
//   tqlog_win32_unload_host <dll> <cycles> <dump file>
//       returns 0 when every cycle logged and the handle count held; then
//       shuts the writer down and dumps the process's ring to the file
#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include "tqlog.h"

namespace {

using GetManager = ITQLOGManager* (*)();
using DumpToFile = int (*)(int, const char*);

// Exit codes name the step that failed.
enum : int {
    kOk = 0,
    kUsage = 2,
    kLoad = 3,
    kNoManager = 4,
    kLogRefused = 5,
    kHandlesGrew = 6,
    kDump = 7,
};

// A few handles may come and go with the system's own bookkeeping; a leak
// of even one per cycle is far above this.
constexpr DWORD kHandleSlack = 4;

template <class Function>
Function Find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return kUsage;
    const char* dll = argv[1];
    const int cycles = std::atoi(argv[2]);
    DWORD handlesAfterFirst = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        HMODULE module = LoadLibraryA(dll);
        if (module == nullptr) return kLoad;
        GetManager getManager = Find<GetManager>(module, "getTQLogInst");
        ITQLOGManager* log = getManager != nullptr ? getManager() : nullptr;
        if (log == nullptr) return kNoManager;
        if (!log->Log(0, TQLOG_LEVEL_INFO, "", 0, "cycle %d\n", cycle)) {
            std::fprintf(stderr, "cycle %d: Log refused\n", cycle);
            return kLogRefused;
        }
        FreeLibrary(module);
        if (cycle == 0) handlesAfterFirst = HandleCount();
    }
    DWORD handles = HandleCount();
    if (handles > handlesAfterFirst + kHandleSlack) {
        std::fprintf(stderr, "handles: %lu after the first cycle, %lu after the last\n",
                     static_cast<unsigned long>(handlesAfterFirst), static_cast<unsigned long>(handles));
        return kHandlesGrew;
    }
    HMODULE module = LoadLibraryA(dll);
    GetManager getManager = module != nullptr ? Find<GetManager>(module, "getTQLogInst") : nullptr;
    DumpToFile dump = module != nullptr ? Find<DumpToFile>(module, "dumpLog2File") : nullptr;
    if (getManager == nullptr || dump == nullptr) return kDump;
    getManager()->Shutdown();  // the writer has written every record when it returns
    if (dump(0, argv[3]) != 0) return kDump;
    FreeLibrary(module);
    return kOk;
}
