// A host as MSVC would build it: compiled by clang for i686-pc-windows-msvc,
// linked by lld-link against import libraries made from module definition
// files, with no C or C++ runtime at all. It sees nothing of the DLL but
// tqlog.h and its plain-named functions, and calls every exported
// function and every slot of both interfaces through the pointers they return
// (members as __thiscall, the variadic Log as __cdecl). A slot order, calling
// convention or structure layout that differs between the two compilers
// shows as a wrong result or a crash.
//
//   msvc_abi_host.exe      (tqlog.dll and a TQLogConf.ini with the ring sink,
//                           synchronous, beside it)
//
// Prints one line per check; exits 0 when all passed, 1 otherwise.
#include "tqlog.h"

// The few kernel32 functions the host needs, declared here: there are no
// Windows headers in this build.
extern "C" {
// On 32-bit x86 a __stdcall name carries the byte count of its arguments, so each parameter list
// here must keep its exact size: WriteFile takes five 4-byte arguments and links as _WriteFile@20.
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(void* file, void* data, unsigned long size,
                                             unsigned long* read, void* overlapped);
__declspec(dllimport) void* __stdcall CreateFileA(const char* path, unsigned long access,
                                                  unsigned long share, void* security,
                                                  unsigned long disposition, unsigned long flags,
                                                  void* model);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameA(void* module, char* path,
                                                                 unsigned long size);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);
}

namespace {

// These carry the values that the Windows headers give STD_OUTPUT_HANDLE, GENERIC_READ,
// FILE_SHARE_READ, OPEN_EXISTING and INVALID_HANDLE_VALUE.
constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kGenericRead = 0x80000000UL;
constexpr unsigned long kShareRead = 1;
constexpr unsigned long kOpenExisting = 3;
void* const kInvalidHandle = reinterpret_cast<void*>(-1);

// --- the bits of a C library the host needs ----------------------------

int Length(const char* text) {
    int length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Stops at the first difference or at the end of a; the last comparison is then true only if both
// texts ended together. "abc" against "ab" stops at 'c' against NUL and gives false. Neither
// pointer may be null.
bool Equal(const char* a, const char* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// Whether needle occurs in the first size bytes of text.
bool Contains(const char* text, int size, const char* needle) {
    int length = Length(needle);
    // A needle longer than size never enters the loop and is not found; neither is one searched
    // for with the -1 that ReadWhole returns on failure.
    for (int at = 0; at + length <= size; ++at) {
        int i = 0;
        while (i < length && text[at + i] == needle[i]) ++i;
        if (i == length) return true;
    }
    return false;
}

void Clear(char* buffer, int size) {
    for (int i = 0; i < size; ++i) buffer[i] = 0;
}

void Write(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(Length(text)), &written,
              nullptr);
}

// Failed checks so far; HostEntry turns the count into the exit code.
int g_failures = 0;

// A failed check does not stop the run. Later checks build on the state that earlier ones left, so
// the first FAIL line is the one to look at.
void Check(bool passed, const char* what) {
    Write(passed ? "ok   " : "FAIL ");
    Write(what);
    Write("\n");
    if (!passed) ++g_failures;
}

// The host's folder, with its final backslash, followed by name.
void BesideHost(const char* name, char* path, int size) {
    Clear(path, size);
    unsigned long length = GetModuleFileNameA(nullptr, path, static_cast<unsigned long>(size));
    // Cuts the program's file name off: C:\t\host.exe has length 13 and end stops at 5, just after
    // the last backslash. If the call returned 0, end stays 0 and path becomes name alone,
    // relative to the current directory.
    int end = static_cast<int>(length);
    while (end > 0 && path[end - 1] != '\\') --end;
    int i = 0;
    // Stopping at size - 1 keeps a byte for the NUL, so a name that does not fit is cut. The NUL
    // also hides what is left of a longer program name.
    for (; name[i] != 0 && end + i < size - 1; ++i) path[end + i] = name[i];
    path[end + i] = 0;
}

// Up to size - 1 bytes of a file, NUL-terminated; the count read.
int ReadWhole(const char* path, char* buffer, int size) {
    Clear(buffer, size);
    // Sharing for reading only makes the open fail while another handle can still write to the
    // file, so dumpLog2File must have closed it by now.
    void* file = CreateFileA(path, kGenericRead, kShareRead, nullptr, kOpenExisting, 0, nullptr);
    if (file == kInvalidHandle) return -1;
    unsigned long got = 0;
    // The result is not looked at: a failed read leaves got at 0, which the caller's size > 0
    // check rejects just as it rejects -1.
    ReadFile(file, buffer, static_cast<unsigned long>(size - 1), &got, nullptr);
    CloseHandle(file);
    return static_cast<int>(got);
}

// The buffers live outside the stack: a frame above a page would need the
// compiler's stack probe from the runtime.
char g_line[512];
// Shared by ReadAll and ReadWhole, which both clear it first, so look at one result before asking
// for the next.
char g_text[8192];
char g_path[300];

// Reads every line from the reader's cursor on into g_text, one after the
// other; the number of lines, or -1 when a read failed.
int ReadAll(ITQLOGReader* reader) {
    Clear(g_text, sizeof(g_text));
    int used = 0;
    int lines = 0;
    for (;;) {
        // Clearing before each read means a ReadLine that writes nothing leaves an empty line,
        // which is the sign for the end.
        Clear(g_line, sizeof(g_line));
        // ReadLine is offered 511 of the 512 bytes, so the last one stays NUL even if it fills
        // everything it was given.
        if (!reader->ReadLine(g_line, static_cast<int>(sizeof(g_line)) - 1)) return -1;
        if (g_line[0] == 0) return lines;
        ++lines;
        // Text beyond 8191 bytes is dropped while the lines are still counted. The final byte is
        // never written, so g_text stays terminated.
        for (int i = 0; g_line[i] != 0 && used < static_cast<int>(sizeof(g_text)) - 1; ++i) {
            g_text[used++] = g_line[i];
        }
    }
}

// What the mixed-argument record in CheckManager must come out as: %.2s cuts "xyz" to "xy", and
// 4000000000 is above the largest int, so it shows that %u was read as unsigned. The ring, the
// record functions and the dump file are all searched for it.
const char kFormatted[] = "msvc abc|-5|4000000000|z|beef|xy";

// Adds two records to the one HostEntry logged, and leaves module 1 enabled, at DEBUG and with
// both flags cleared; CheckReader expects exactly that.
void CheckManager(ITQLOGManager* log) {
    // TQLOG_FLAG_FILELINE is what puts "(msvc.cpp):77" into the WARN record below, so that record
    // has to be logged before the flags are cleared.
    unsigned char id = log->RegisterModule("MsvcHost", 0, TQLOG_FLAG_FILELINE | TQLOG_FLAG_THREADID);
    Check(id == 1, "RegisterModule gives the first module after Main id 1");
    // The second call passes flags 0, yet the flag checks below still expect 1: registering a
    // known name must not change its entry.
    Check(log->RegisterModule("MsvcHost", 0, 0) == 1, "RegisterModule of a known name gives its id");
    Check(log->GetModuleId("MsvcHost") == 1 && log->GetModuleId("Main") == 0 &&
              log->GetModuleId("Nowhere") == TQLOG_NO_MODULE,
          "GetModuleId finds MsvcHost and Main, not an unknown name");
    Check(log->IsLevelEnabled(1, TQLOG_LEVEL_INFO) && !log->IsLevelEnabled(1, TQLOG_LEVEL_DEBUG),
          "IsLevelEnabled: INFO passes the default threshold, DEBUG does not");
    Check(log->GetModuleFileLine(1) == 1 && log->GetModuleThreadId(1) == 1,
          "GetModuleFileLine and GetModuleThreadId give the registration flags");
    // Arguments of several kinds and sizes through the variadic slot.
    Check(log->Log(1, TQLOG_LEVEL_WARN, "msvc.cpp", 77, "msvc %s|%d|%u|%c|%x|%.2s\n", "abc", -5,
                   4000000000U, 'z', 0xbeefU, "xyz"),
          "Log takes a record with mixed arguments");
    Check(!log->Log(1, TQLOG_LEVEL_DEBUG, "msvc.cpp", 78, "msvc hidden %d\n", 1),
          "Log refuses a record below the threshold");
    Check(log->SetModuleFileLine(1, 0) && log->GetModuleFileLine(1) == 0 &&
              log->SetModuleThreadId(1, 0) && log->GetModuleThreadId(1) == 0,
          "SetModuleFileLine and SetModuleThreadId clear the flags");
    // FATAL is used so that the level cannot be the reason for the refusal; only the enabled
    // switch can.
    Check(log->SetModuleEnabled(1, 0) && log->GetModuleEnabled(1) == 0 &&
              !log->Log(1, TQLOG_LEVEL_FATAL, "", 0, "msvc disabled\n"),
          "SetModuleEnabled(0) silences the module");
    Check(log->SetModuleEnabled(1, 1) && log->GetModuleEnabled(1) == 1,
          "SetModuleEnabled(1) lets it log again");
    // Only ids 0 (Main) and 1 (MsvcHost) are registered, so 200 stands for an id that does not
    // exist.
    Check(log->SetModuleLevel(1, TQLOG_LEVEL_DEBUG) && log->IsLevelEnabled(1, TQLOG_LEVEL_DEBUG) &&
              !log->SetModuleLevel(200, TQLOG_LEVEL_DEBUG),
          "SetModuleLevel lowers the threshold and refuses an unknown id");
    Check(log->Log(1, TQLOG_LEVEL_DEBUG, "", 0, "msvc debug %d\n", 2),
          "Log takes a DEBUG record after SetModuleLevel");
    Check(log->SetMaxDirSize(1024) && log->SetMaxFileHistory(3) && !log->Reserved(1),
          "SetMaxDirSize and SetMaxFileHistory accept, Reserved refuses");
}

void CheckReader(ITQLOGManager* log, ITQLOGReader* reader) {
    Check(reader->Attach(0), "Attach(0) attaches to this process");
    Check(reader->GetModuleId("MsvcHost") == 1 && reader->GetModuleId("Nowhere") == TQLOG_NO_MODULE,
          "the reader's GetModuleId finds MsvcHost");
    Check(reader->GetRingSize() > 0, "GetRingSize gives the ring's size");
    Check(reader->GetModuleLevel(1) == TQLOG_LEVEL_DEBUG && reader->GetModuleLevel(200) == 6,
          "GetModuleLevel reads the threshold, 6 for an unknown id");

    const ModuleEntry* entry = reader->GetModuleEntry(1);
    // The size check catches a difference in padding, and the field values catch a shifted offset:
    // they are the level, enabled switch and cleared flags that CheckManager left.
    Check(sizeof(ModuleEntry) == 14 && entry != nullptr && Equal(entry->name, "MsvcHost") &&
              entry->level == TQLOG_LEVEL_DEBUG && entry->enabled == 1 && entry->fileLine == 0 &&
              entry->threadId == 0 && reader->GetModuleEntry(TQLOG_NO_MODULE) == nullptr,
          "GetModuleEntry gives the 14-byte entry as the manager left it");

    // The three records are Main's INFO line from HostEntry and the WARN and DEBUG lines of
    // CheckManager. The refused calls carry "hidden" or "disabled", so neither word may turn up.
    reader->Rewind();
    int lines = ReadAll(reader);
    Check(lines == 3 && Contains(g_text, Length(g_text), "(msvc.cpp):77") &&
              Contains(g_text, Length(g_text), kFormatted) &&
              Contains(g_text, Length(g_text), "msvc debug 2") &&
              Contains(g_text, Length(g_text), "msvc main 9 Q") &&
              !Contains(g_text, Length(g_text), "hidden") && !Contains(g_text, Length(g_text), "disabled"),
          "Rewind and ReadLine give back the three records logged, formatted");
    reader->SeekToEnd();
    Check(ReadAll(reader) == 0, "SeekToEnd: ReadLine gives nothing");
    // With the synchronous setup the record is in the ring when Log returns, so it can be read at
    // once. It is the fourth record, and CheckRecords counts on it.
    log->Log(1, TQLOG_LEVEL_ERROR, "", 0, "msvc after seek\n");
    Check(ReadAll(reader) == 1 && Contains(g_text, Length(g_text), "msvc after seek"),
          "after SeekToEnd ReadLine gives the next record");

    // Each change is made through the reader and read back through the manager, which shows that
    // both work on the same module entries.
    Check(reader->SetModuleEnabled(1, 0) && reader->GetModuleEnabled(1) == 0 &&
              log->GetModuleEnabled(1) == 0,
          "the reader's SetModuleEnabled reaches the manager");
    Check(reader->SetModuleEnabled(1, 1) && log->GetModuleEnabled(1) == 1,
          "and enables the module again");
    Check(reader->SetModuleLevel(1, TQLOG_LEVEL_ERROR) && !log->IsLevelEnabled(1, TQLOG_LEVEL_WARN),
          "the reader's SetModuleLevel reaches the manager");
    // Leaves both modules at FATAL, so a check added after this one must lower the level again
    // before it logs anything less severe.
    Check(reader->SetAllModulesLevel(TQLOG_LEVEL_FATAL) && !log->IsLevelEnabled(0, TQLOG_LEVEL_ERROR) &&
              reader->GetModuleLevel(0) == TQLOG_LEVEL_FATAL && reader->GetModuleLevel(1) == TQLOG_LEVEL_FATAL,
          "SetAllModulesLevel reaches every module");
}

void CheckRecords(ITQLOGReader* reader) {
    TQLogRegionInfo info;
    // Zeroed first, so that a call which returns 0 without filling the structure fails the
    // comparisons below.
    info.ringSize = 0;
    info.moduleCount = 0;
    Check(getTQLOGReaderInfo(&info) == 0 && info.ringSize == reader->GetRingSize() &&
              info.moduleCount == 2 && info.startTime > 0,
          "getTQLOGReaderInfo describes the attached block");
    reader->Rewind();
    TQLogRecord record;
    // A level no record has, so the check passes only if the call wrote the field.
    record.level = 99;
    Check(getTQLOGReaderRecord(&record) == 1 && record.level == TQLOG_LEVEL_INFO && record.module == 0 &&
              Equal(record.moduleName, "Main") && Contains(record.text, Length(record.text), "msvc main 9 Q"),
          "getTQLOGReaderRecord gives the oldest record, Main's");
    // length must leave out the NUL, as Length does, and timeMs is the part below a second, 0 to
    // 999.
    Check(getTQLOGReaderRecord(&record) == 1 && record.level == TQLOG_LEVEL_WARN && record.module == 1 &&
              Equal(record.moduleName, "MsvcHost") && record.timeMs < 1000 &&
              record.length == static_cast<unsigned int>(Length(record.text)) &&
              Contains(record.text, Length(record.text), "(msvc.cpp):77") &&
              Contains(record.text, Length(record.text), kFormatted),
          "and then the next one's fields");
    Check(getTQLOGReaderRecord(nullptr) == -1, "getTQLOGReaderRecord refuses a null record");
    // Four records are in the ring and two have been read, so two remain: "msvc debug 2" and "msvc
    // after seek". The refused null call must not have moved the cursor. The loop would also end
    // on -1, so one more call confirms the end with 0.
    int more = 0;
    while (getTQLOGReaderRecord(&record) == 1) ++more;
    Check(more == 2 && getTQLOGReaderRecord(&record) == 0, "and then the other two, then the end");
    Check(getTQLOGReaderSkipped() == 0, "getTQLOGReaderSkipped: nothing skipped");
}

// Runs after CheckRecords, which leaves the singleton at the end of the ring; the test that the
// two cursors are separate rests on that.
void CheckHandles(ITQLOGReader* reader) {
    ITQLOGReader* handle = getTQLOGReaderNew();
    Check(handle != nullptr && handle != reader, "getTQLOGReaderNew gives a reader of its own");
    Check(handle->Attach(0) && handle->GetRingSize() == reader->GetRingSize(),
          "a handle attaches to the host's own region");
    TQLogRegionInfo info;
    info.moduleCount = 0;
    Check(getTQLOGReaderInfoOf(handle, &info) == 0 && info.moduleCount == 2, "getTQLOGReaderInfoOf");
    // Moves the new handle back to the oldest record; the singleton's cursor must stay where it
    // is.
    handle->Rewind();
    TQLogRecord record;
    Check(getTQLOGReaderRecordOf(handle, &record) == 1 && Equal(record.moduleName, "Main") &&
              Contains(record.text, Length(record.text), "msvc main 9 Q"),
          "getTQLOGReaderRecordOf reads from the handle's own cursor");
    Check(getTQLOGReaderRecord(&record) == 0, "while the singleton stays at the end");
    Check(getTQLOGReaderSkippedOf(handle) == 0, "getTQLOGReaderSkippedOf: nothing skipped");
    releaseTQLOGReader(handle);
    // Releasing the singleton must do nothing, because reader is used again on the next line. The
    // handle released above is not touched any more.
    releaseTQLOGReader(reader);
    Check(getTQLOGReader() == reader && reader->GetRingSize() > 0,
          "releaseTQLOGReader ends the handle and leaves the singleton");
}

void CheckDump() {
    BesideHost("dump\\ring.txt", g_path, sizeof(g_path));
    // The readers have already passed these records, yet the dump must hold them: reading takes
    // nothing out of the ring.
    Check(dumpLog2File(0, g_path) == 0, "dumpLog2File(0, path) writes the ring");
    int size = ReadWhole(g_path, g_text, sizeof(g_text));
    Check(size > 0 && Contains(g_text, size, kFormatted) && Contains(g_text, size, "msvc after seek"),
          "the dump file holds the records");
    Check(dumpLog2File(0, nullptr) == -1, "dumpLog2File refuses a null path");
}

}  // namespace

// The process starts here: there is no runtime to call a main.
extern "C" void __cdecl HostEntry() {
    // Has to come before the first call with "1.0.0": once the manager exists, "0.9" gets it too,
    // as the next check shows.
    Check(getTQLogInstV2(nullptr) == nullptr && getTQLogInstV2("0.9") == nullptr,
          "getTQLogInstV2 refuses a null or other version before the manager exists");
    ITQLOGManager* log = getTQLogInstV2("1.0.0");
    Check(log != nullptr && getTQLogInst() == log && getTQLogInstV2("0.9") == log,
          "getTQLogInstV2 and getTQLogInst give the one manager");
    ITQLOGReader* reader = getTQLOGReader();
    Check(reader != nullptr && getTQLOGReader() == reader, "getTQLOGReader gives the one reader");
    // Check only counts a failure, and everything below calls through these two pointers, so the
    // run must end here if either is null.
    if (log == nullptr || reader == nullptr) ExitProcess(1);

    // The first record logged, hence the oldest one that Rewind leads back to in the later checks.
    Check(CLOG_FORMAT(0, TQLOG_LEVEL_INFO, "msvc main %d %c\n", 9, 'Q') == 1 &&
              CLOG_FORMAT(0, TQLOG_LEVEL_DEBUG, "msvc hidden\n") == 0,
          "CLOG_FORMAT logs at INFO and filters DEBUG");
    // The order is fixed: each function relies on the records, levels and cursor positions left by
    // those before it.
    CheckManager(log);
    CheckReader(log, reader);
    CheckRecords(reader);
    CheckHandles(reader);
    CheckDump();
    // Synchronous mode has no writer to stop; Shutdown must still return.
    log->Shutdown();
    // Reached only if Shutdown came back; if it hangs, this line is missing from the output.
    Check(true, "Shutdown returned");
    Write(g_failures == 0 ? "all passed\n" : "FAILED\n");
    ExitProcess(g_failures == 0 ? 0 : 1);
}
