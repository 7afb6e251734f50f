// A host as one built with another Windows compiler would be: it includes only
// tqlog.h, loads tqlog.dll from a path at run time, finds the exported
// functions by their plain names and uses the manager and the reader through
// their virtual tables. It prints nothing of what it logs, so a check that
// finds the logged text in an output knows the library put it there.
//
//   tqlog_win32_host <dll> log <text>
//       logs three lines and shuts the writer down
//   tqlog_win32_host <dll> ring <text> <dump file>
//       logs, then runs "attach" in a second process and returns its result
//   tqlog_win32_host <dll> attach <pid> <dump file>
//       attaches the reader to process pid, checks its modules, dumps its ring
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <windows.h>

#include "tqlog.h"

namespace {

using GetManagerV2 = ITQLOGManager* (*)(const char*);
using GetManager = ITQLOGManager* (*)();
using LogFormat = int (*)(int, int, const char*, ...);
using GetReader = ITQLOGReader* (*)();
using DumpToFile = int (*)(int, const char*);

struct Library {
    GetManagerV2 getTQLogInstV2 = nullptr;
    GetManager getTQLogInst = nullptr;
    LogFormat CLOG_FORMAT = nullptr;
    GetReader getTQLOGReader = nullptr;
    DumpToFile dumpLog2File = nullptr;
};

template <class Function>
bool Find(HMODULE module, const char* name, Function* out) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        std::fprintf(stderr, "tqlog_win32_host: no export named %s\n", name);
        return false;
    }
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
}

bool Load(const char* path, Library* library) {
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::fprintf(stderr, "tqlog_win32_host: cannot load %s (error %lu)\n", path,
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return Find(module, "getTQLogInstV2", &library->getTQLogInstV2) &&
           Find(module, "getTQLogInst", &library->getTQLogInst) &&
           Find(module, "CLOG_FORMAT", &library->CLOG_FORMAT) &&
           Find(module, "getTQLOGReader", &library->getTQLOGReader) &&
           Find(module, "dumpLog2File", &library->dumpLog2File);
}

// Exit codes name the step that failed.
enum : int {
    kOk = 0,
    kUsage = 2,
    kLoad = 3,
    kNoManager = 4,
    kRegister = 5,
    kLogRefused = 6,
    kSpawn = 7,
    kAttach = 10,
    kModules = 11,
    kDump = 12,
};

int LogLines(const Library& library, const std::string& text) {
    ITQLOGManager* manager = library.getTQLogInstV2("1.0.0");
    if (manager == nullptr || manager != library.getTQLogInst()) return kNoManager;
    unsigned char module = manager->RegisterModule("Win32", 0, 0);
    if (module != 1 || manager->GetModuleId("Win32") != 1) return kRegister;
    if (library.CLOG_FORMAT(0, TQLOG_LEVEL_INFO, "%s one\n", text.c_str()) != 1) return kLogRefused;
    // Lines end where the text ends; a line feed may also sit inside a text.
    if (!manager->Log(module, TQLOG_LEVEL_WARN, "", 0, "%s two\n%s three\n", text.c_str(),
                      text.c_str())) {
        return kLogRefused;
    }
    manager->Shutdown();
    return kOk;
}

int RunAttachChild(const char* dllPath, const char* dumpPath) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string command = std::string("\"") + self + "\" \"" + dllPath + "\" attach " +
                          std::to_string(GetCurrentProcessId()) + " \"" + dumpPath + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return kSpawn;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = kSpawn;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return static_cast<int>(code);
}

int AttachAndDump(const Library& library, int pid, const char* dumpPath) {
    ITQLOGReader* reader = library.getTQLOGReader();
    if (reader == nullptr || !reader->Attach(pid)) return kAttach;
    if (reader->GetModuleId("Main") != 0 || reader->GetModuleId("Win32") != 1 ||
        reader->GetModuleLevel(1) != TQLOG_LEVEL_INFO || reader->GetRingSize() <= 0) {
        return kModules;
    }
    return library.dumpLog2File(pid, dumpPath) == 0 ? kOk : kDump;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return kUsage;
    Library library;
    if (!Load(argv[1], &library)) return kLoad;
    std::string command = argv[2];
    if (command == "log") return LogLines(library, argv[3]);
    if (command == "ring" && argc >= 5) {
        int result = LogLines(library, argv[3]);
        return result != kOk ? result : RunAttachChild(argv[1], argv[4]);
    }
    if (command == "attach" && argc >= 5) {
        return AttachAndDump(library, std::atoi(argv[3]), argv[4]);
    }
    return kUsage;
}
