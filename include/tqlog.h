// tqlog: a process-wide logging manager with a control block in named shared
// memory, and a reader that attaches to the control block of another process.
//
// This header includes no system header. Everything a host may rely on across
// compilers is here: the two pure virtual interfaces and the plain-named
// exported functions.
#ifndef TQLOG_H
#define TQLOG_H

// TQLOG_VERSION_MAJOR, TQLOG_VERSION_MINOR, TQLOG_VERSION_PATCH and
// TQLOG_VERSION_STRING ("1.0.0"): the version of the library this header
// belongs to, kept in the header beside this one.
#include "tqlog_version.h"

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

    // A control block that this process may read but not change (its host
    // shares it with a group for reading) is attached for reading only: the
    // Set operations then return false, and the entries GetModuleEntry
    // returns must not be written.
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

// The module table of the process's manager, for the level check that the
// TQLOG_TRACE ... TQLOG_FATAL macros make before they call Log. Its bytes
// change while the host runs (registration, SetModuleLevel, other processes
// through the reader), so they are read anew for every check.
struct TQLogModuleTable {
    // The number of registered modules, in the manager's own memory; an id
    // at or above it has no entry. Stored with release ordering after the
    // entry is complete: load it with acquire ordering, before the entry.
    const unsigned char* moduleCount;
    // The 255 entries of the shared control block.
    const ModuleEntry* modules;
    // The manager the entries belong to.
    ITQLOGManager* manager;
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
// The manager's module table, creating the manager as CLOG_FORMAT does when
// none exists yet; null when the manager is inert (no control block). The
// table lives as long as the process; the TQLOG_* macros call this on every
// use and keep nothing.
TQLOG_API const TQLogModuleTable* getTQLogModuleTable(void);
// The same as ITQLOGReader::getInst().
TQLOG_API ITQLOGReader* getTQLOGReader();
// Appends every kept record of the process's ring (0: this process) to the
// file as text lines. 0 on success; -1 null path, -2 no reader, -3 attach
// failed, -4 the file could not be opened, -5 writing the file failed (the
// lines before the failure may be in it).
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
// because the writer dropped them (to make room) before they could be read,
// modulo 2^32. Exact: the records a reader returns in one pass, and those it
// passed over, are every record written from where its cursor was placed.
// A record dropped while it was being copied is never returned; the reader
// goes on at the oldest record kept. Regions of writers that publish no drop
// count (the field stays 0) count nothing.
TQLOG_API unsigned int getTQLOGReaderSkipped(void);

// Reader handles: an extension of this library, not part of the original
// interface. A process may have any number of readers besides the one of
// getTQLOGReader, each attached to its own region with its own cursor; one
// reader is for one thread at a time, and readers used by different threads
// need no lock between them. Every ITQLOGReader operation works on a handle
// as on the singleton. Attaching many at once is bounded by what the system
// lets one process map.
//
// A reader of its own, not attached; null when out of memory.
TQLOG_API ITQLOGReader* getTQLOGReaderNew(void);
// Ends a reader from getTQLOGReaderNew: its region is released and the
// pointer must not be used again. The singleton and null are ignored.
TQLOG_API void releaseTQLOGReader(ITQLOGReader* reader);
// getTQLOGReaderRecord, getTQLOGReaderInfo and getTQLOGReaderSkipped for
// the given reader (a handle or the singleton), with the same results; a
// null reader gives -1, -1 and 0.
TQLOG_API int getTQLOGReaderRecordOf(ITQLOGReader* reader, TQLogRecord* record);
TQLOG_API int getTQLOGReaderInfoOf(ITQLOGReader* reader, TQLogRegionInfo* info);
TQLOG_API unsigned int getTQLOGReaderSkippedOf(ITQLOGReader* reader);
// Resume points. The ring numbers its records as its writer stores them,
// from 0 when the region was created, modulo 2^31; the number belongs to the
// record in the ring, so a reader attached later (another process, a tool
// restarted) gives the same record the same number. Regions of writers that
// publish no drop count number their records from the oldest one kept.
//
// The number of the record at the reader's cursor: the next one read, so
// the record just read has the number before it. 0 for a null reader or
// one not attached.
TQLOG_API unsigned int getTQLOGReaderSequenceOf(ITQLOGReader* reader);
// Places the cursor at the record numbered sequence (at most 2^30 behind the
// writer). 0: it is kept, or it is the next one to be written. 1: the writer
// dropped it already; the cursor is at the oldest record kept, and the
// records in between are in *lost (when not null) and in the skipped count.
// -1 a null reader, not attached or no ring; -2 that record has not been
// written (the number is of another region); -3 the writer moved too fast
// for a bounded try, call again. The cursor stays where it was on < 0.
TQLOG_API int seekTQLOGReaderSequenceOf(ITQLOGReader* reader, unsigned int sequence, unsigned int* lost);
}

// Source-position macros:
//
//   TQLOG_INFO(net, "connected to %s", host);
//
// log one record of that level for the module (an id from RegisterModule)
// with the source file's base name and line (shown when the module was
// registered with TQLOG_FLAG_FILELINE) and a line break added after the
// message. The format must be a string literal; up to 31 arguments follow.
// The module's enabled flag and threshold are checked inline before Log is
// called, and the arguments are evaluated only when the record passes. The
// macros create the manager when it does not exist yet, as CLOG_FORMAT does;
// with an inert manager they log nothing.
//
// TQLOG_ACTIVE_LEVEL, a number from 0 (TRACE, the default) to 6 (nothing),
// defined before this header is included, is the compile-time floor: macros
// of a lower level expand to nothing, and their arguments are never evaluated.
//
// TQLOG_LINE_END is the line break added after each message: "\n" by
// default, the line end of the text files on both platforms (Windows stores
// it as CR LF); define it before including this header to change it.
#ifndef TQLOG_ACTIVE_LEVEL
#  define TQLOG_ACTIVE_LEVEL 0
#endif
#ifndef TQLOG_LINE_END
#  define TQLOG_LINE_END "\n"
#endif

// The preprocessor reads a name it does not know as 0; a level name (say
// TQLOG_LEVEL_WARN) given as the floor would let every level through, so
// the value the preprocessor saw is compared with the one the compiler sees.
#if TQLOG_ACTIVE_LEVEL <= 0
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 0
#elif TQLOG_ACTIVE_LEVEL == 1
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 1
#elif TQLOG_ACTIVE_LEVEL == 2
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 2
#elif TQLOG_ACTIVE_LEVEL == 3
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 3
#elif TQLOG_ACTIVE_LEVEL == 4
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 4
#elif TQLOG_ACTIVE_LEVEL == 5
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 5
#else
#  define TQLOG_ACTIVE_LEVEL_NUMBER_ 6
#endif
static_assert(TQLOG_ACTIVE_LEVEL == TQLOG_ACTIVE_LEVEL_NUMBER_,
              "TQLOG_ACTIVE_LEVEL must be a plain number from 0 (TRACE) to 6 (nothing)");

#if defined(__GNUC__)
#  define TQLOG_LOAD_BYTE_(where) __atomic_load_n((where), __ATOMIC_RELAXED)
#  define TQLOG_LOAD_BYTE_ACQUIRE_(where) __atomic_load_n((where), __ATOMIC_ACQUIRE)
#else
// MSVC: volatile reads are atomic for bytes and acquire on x86 (/volatile:ms).
#  define TQLOG_LOAD_BYTE_(where) (*static_cast<const volatile unsigned char*>(where))
#  define TQLOG_LOAD_BYTE_ACQUIRE_(where) (*static_cast<const volatile unsigned char*>(where))
#endif

namespace tqlog_detail {

// The filter of Log, made where the macro is used.
inline bool Passes(const TQLogModuleTable* table, unsigned char module, int level) {
    if (table == nullptr || module >= TQLOG_LOAD_BYTE_ACQUIRE_(table->moduleCount)) return false;
    const ModuleEntry* entry = table->modules + module;
    return TQLOG_LOAD_BYTE_(&entry->enabled) != 0 &&
           level >= static_cast<int>(TQLOG_LOAD_BYTE_(&entry->level));
}

// The part of a path after its last separator, for compilers without
// __FILE_NAME__ (one expression, so it is a C++11 constant expression).
constexpr const char* BaseNameAfter(const char* path, const char* base) {
    return *path == '\0' ? base
                         : BaseNameAfter(path + 1, (*path == '/' || *path == '\\') ? path + 1 : base);
}

}  // namespace tqlog_detail

#if defined(__FILE_NAME__)
#  define TQLOG_FILE_NAME_ __FILE_NAME__
#else
#  define TQLOG_FILE_NAME_ ::tqlog_detail::BaseNameAfter(__FILE__, __FILE__)
#endif

// Splitting the format from its arguments without an empty __VA_ARGS__,
// which ISO C++ before C++20 does not allow: FIRST takes the format, REST
// gives ", arguments" or nothing, depending on whether arguments follow.
#define TQLOG_EXPAND_(x) x
#define TQLOG_FIRST_(...) TQLOG_EXPAND_(TQLOG_FIRST_OF_(__VA_ARGS__, tqlog_unused_))
#define TQLOG_FIRST_OF_(first, ...) first
#define TQLOG_PICK_33RD_(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16,  \
                         a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30,   \
                         a31, a32, which, ...)                                                   \
    which
#define TQLOG_ONE_OR_MORE_(...)                                                                  \
    TQLOG_EXPAND_(TQLOG_PICK_33RD_(__VA_ARGS__, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_more_, tqlog_more_, tqlog_more_, tqlog_more_,           \
                                   tqlog_one_, tqlog_unused_))
#define TQLOG_REST_tqlog_one_(first)
#define TQLOG_REST_tqlog_more_(first, ...) , __VA_ARGS__
// Two steps, so that the count is expanded before it is pasted.
#define TQLOG_REST_BY_(kind, ...) TQLOG_EXPAND_(TQLOG_REST_##kind(__VA_ARGS__))
#define TQLOG_REST_WITH_(kind, ...) TQLOG_REST_BY_(kind, __VA_ARGS__)
#define TQLOG_REST_(...) TQLOG_REST_WITH_(TQLOG_ONE_OR_MORE_(__VA_ARGS__), __VA_ARGS__)

#define TQLOG_LOG_AT_(level, module, ...)                                                        \
    do {                                                                                         \
        const TQLogModuleTable* const tqlogTable_ = getTQLogModuleTable();                       \
        const unsigned char tqlogModule_ = static_cast<unsigned char>(module);                   \
        if (::tqlog_detail::Passes(tqlogTable_, tqlogModule_, (level))) {                        \
            tqlogTable_->manager->Log(tqlogModule_, (level), TQLOG_FILE_NAME_, __LINE__,         \
                                      TQLOG_FIRST_(__VA_ARGS__) TQLOG_LINE_END                   \
                                      TQLOG_REST_(__VA_ARGS__));                                 \
        }                                                                                        \
    } while (false)

#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 0
#  define TQLOG_TRACE(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_TRACE, module, __VA_ARGS__)
#else
#  define TQLOG_TRACE(module, ...) ((void)0)
#endif
#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 1
#  define TQLOG_DEBUG(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_DEBUG, module, __VA_ARGS__)
#else
#  define TQLOG_DEBUG(module, ...) ((void)0)
#endif
#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 2
#  define TQLOG_INFO(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_INFO, module, __VA_ARGS__)
#else
#  define TQLOG_INFO(module, ...) ((void)0)
#endif
#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 3
#  define TQLOG_WARN(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_WARN, module, __VA_ARGS__)
#else
#  define TQLOG_WARN(module, ...) ((void)0)
#endif
#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 4
#  define TQLOG_ERROR(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_ERROR, module, __VA_ARGS__)
#else
#  define TQLOG_ERROR(module, ...) ((void)0)
#endif
#if TQLOG_ACTIVE_LEVEL_NUMBER_ <= 5
#  define TQLOG_FATAL(module, ...) TQLOG_LOG_AT_(TQLOG_LEVEL_FATAL, module, __VA_ARGS__)
#else
#  define TQLOG_FATAL(module, ...) ((void)0)
#endif

#endif  // TQLOG_H
