// tqlog: a process-wide logging manager with a control block in named shared
// memory, and a reader that attaches to the control block of another process.
//
// This header includes no system header. Everything a host may rely on across
// compilers is here: the two pure virtual interfaces and the plain-named
// exported functions.
#ifndef TQLOG_H
#define TQLOG_H

#if defined(_WIN32)
#  if defined(TQLOG_BUILDING)
#    define TQLOG_API __declspec(dllexport)
#  elif defined(TQLOG_STATIC)
#    define TQLOG_API
#  else
#    define TQLOG_API __declspec(dllimport)
#  endif
#else
#  define TQLOG_API __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#  define TQLOG_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#  define TQLOG_PRINTF(fmt, args)
#endif

// Level numbers. A record passes a module when its level is at least the
// module's threshold; no named level reaches 6, so a threshold of 6 silences
// a module.
enum {
    TQLOG_LEVEL_TRACE = 0,
    TQLOG_LEVEL_DEBUG = 1,
    TQLOG_LEVEL_INFO = 2,
    TQLOG_LEVEL_WARN = 3,
    TQLOG_LEVEL_ERROR = 4,
    TQLOG_LEVEL_FATAL = 5
};

// Registration flags of RegisterModule.
enum {
    TQLOG_FLAG_FILELINE = 0x01,  // each record's text starts with "(file):line \r\n"
    TQLOG_FLAG_THREADID = 0x02   // each record carries the calling thread's id
};

// The id that names no module.
#define TQLOG_NO_MODULE 255

// One entry of the module table in the shared control block: 14 bytes, the
// layout other processes read and write.
#pragma pack(push, 1)
struct ModuleEntry {
    char name[10];            // at most 9 characters, NUL-terminated
    unsigned char level;      // threshold: records of a lower level are dropped
    unsigned char enabled;    // 0 drops every record of the module
    unsigned char fileLine;   // not 0: records start with the source file and line
    unsigned char threadId;   // not 0: records carry the calling thread's id
};
#pragma pack(pop)

// The logging manager of the process. Obtain it with getTQLogInstV2("1.0.0")
// or getTQLogInst(); it is never destroyed. Every operation may be called
// from any thread. Failures are reported as false, 0 or 255, never thrown.
class TQLOG_API ITQLOGManager {
public:
    ITQLOGManager();
    ITQLOGManager(const ITQLOGManager&);
    ITQLOGManager& operator=(const ITQLOGManager&);

    // Stops the background writer after it has written every record queued
    // so far; later records are written by the calling thread. Concurrent
    // calls all return once the writer has ended; without a writer it has no
    // effect. A process that ends normally (return from main, exit) shuts
    // down by itself, so queued records are never lost.
    virtual void Shutdown() = 0;
    // Registers a module (name cut to 9 characters) and returns its id; a
    // registered name returns its existing id. 0 when nothing was registered.
    virtual unsigned char RegisterModule(const char* name, int reserved, unsigned char flags) = 0;
    // The id of a registered name (compared whole and case-sensitively), 255 if none.
    virtual unsigned char GetModuleId(const char* name) = 0;
    // Whether a record of this level would be produced for the module.
    virtual bool IsLevelEnabled(unsigned char module, int level) = 0;
    // Logs one printf-style record. False when filtered out or out of memory.
    virtual bool Log(unsigned char module, int level, const char* file, int line,
                     const char* format, ...) TQLOG_PRINTF(6, 7) = 0;
    virtual bool SetModuleEnabled(unsigned char module, unsigned char value) = 0;
    virtual bool SetModuleLevel(unsigned char module, unsigned char level) = 0;
    virtual unsigned char GetModuleEnabled(unsigned char module) = 0;
    virtual bool SetModuleFileLine(unsigned char module, unsigned char value) = 0;
    virtual bool SetModuleThreadId(unsigned char module, unsigned char value) = 0;
    virtual unsigned char GetModuleFileLine(unsigned char module) = 0;
    virtual unsigned char GetModuleThreadId(unsigned char module) = 0;
    // Stores the value as it is (bytes, no conversion from MB); always true.
    virtual bool SetMaxDirSize(int value) = 0;
    virtual bool SetMaxFileHistory(int value) = 0;
    // Kept for the interface's slot order: always false, no effect.
    virtual bool Reserved(int value) = 0;

protected:
    // The manager lives until the process ends; hosts never delete it, and
    // the interface has no destructor slot.
    ~ITQLOGManager() = default;
};

// The reader of the process: attaches to the control block of a process by
// its id (0: this process), reads and changes its modules and reads its ring
// as text lines. One thread at a time may use it.
class TQLOG_API ITQLOGReader {
public:
    ITQLOGReader();
    ITQLOGReader(const ITQLOGReader&);
    ITQLOGReader& operator=(const ITQLOGReader&);

    // The one reader of the process, created on first use; never destroyed.
    static ITQLOGReader* getInst();

    virtual bool Attach(int processId) = 0;
    virtual unsigned char GetModuleId(const char* name) = 0;
    virtual bool SetModuleEnabled(unsigned char module, unsigned char value) = 0;
    virtual unsigned char GetModuleEnabled(unsigned char module) = 0;
    virtual bool SetAllModulesLevel(unsigned char level) = 0;
    virtual bool SetModuleLevel(unsigned char module, unsigned char level) = 0;
    // The module's threshold, 6 when not attached or the id is not valid.
    virtual int GetModuleLevel(unsigned char module) = 0;
    // The attached ring's size in bytes, 0 when not attached or without a ring.
    virtual int GetRingSize() = 0;
    // Positions the cursor at the next record to be written.
    virtual void SeekToEnd() = 0;
    // Positions the cursor at the oldest record kept.
    virtual void Rewind() = 0;
    // Formats the record at the cursor into buffer (at most size bytes, NUL
    // padded; no NUL when the line fills it) and moves on. True with the
    // buffer untouched at the end of the data; false when not attached or at
    // a damaged record.
    virtual bool ReadLine(char* buffer, int size) = 0;
    // The entry of the module in the attached control block, null when not
    // attached or for id 255.
    virtual ModuleEntry* GetModuleEntry(unsigned char module) = 0;

protected:
    // The reader lives until the process ends; hosts never delete it, and
    // the interface has no destructor slot.
    ~ITQLOGReader() = default;
};

// One record of the attached ring, as getTQLOGReaderRecord hands it out.
// Only 32-bit fields and byte arrays, so every compiler lays it out alike.
struct TQLogRecord {
    unsigned int timeSec;     // seconds since 1970-01-01 UTC
    unsigned int timeMs;      // milliseconds within that second, 0 to 999
    unsigned int level;       // 0 TRACE to 5 FATAL
    unsigned int module;      // the module id stored in the record
    unsigned int length;      // bytes of text, 0 to 255
    char moduleName[12];      // the module's name in the attached control block, "" if none
    char text[256];           // the record's text, NUL-terminated
};

// What the attached control block says about its host.
struct TQLogRegionInfo {
    unsigned int startTime;   // seconds since 1970 when the host wrote its control block
    int ringSize;             // bytes of ring, 0 for the text sinks
    int moduleCount;          // registered modules
};

extern "C" {
// The manager, created on first use; null for a null version, or for any
// version but "1.0.0" while no manager exists.
TQLOG_API ITQLOGManager* getTQLogInstV2(const char* version);
// The same as getTQLogInstV2("1.0.0").
TQLOG_API ITQLOGManager* getTQLogInst();
// Logs a printf-style message without a source position: -1 without a
// manager, 0 when the level is filtered out, 1 otherwise.
TQLOG_API int CLOG_FORMAT(int module, int level, const char* format, ...) TQLOG_PRINTF(3, 4);
// The same as ITQLOGReader::getInst().
TQLOG_API ITQLOGReader* getTQLOGReader();
// Appends every kept record of the process's ring (0: this process) to the
// file as text lines. 0 on success; -1 null path, -2 no reader, -3 attach
// failed, -4 the file could not be opened.
TQLOG_API int dumpLog2File(int processId, const char* path);

// Structured access to the process's reader (the one getTQLOGReader returns),
// for tools that format records themselves. Same threading rule as the reader.
//
// Reads the record at the reader's cursor into *record and moves on, like
// ReadLine: 1 a record, 0 the end of the data (record untouched), -1 not
// attached, a null record or a damaged record.
TQLOG_API int getTQLOGReaderRecord(TQLogRecord* record);
// Fills *info from the attached control block: 0, or -1 when not attached.
TQLOG_API int getTQLOGReaderInfo(TQLogRegionInfo* info);
// The number of records the reader has passed over since its last Attach
// because the writer overwrote them before they could be read.
TQLOG_API unsigned int getTQLOGReaderSkipped(void);
}

#endif  // TQLOG_H
