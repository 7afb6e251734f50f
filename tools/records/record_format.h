// Turning one ring record into the text the operator or another program
// reads. Used by every command that prints records.
#ifndef TQLOGCTL_RECORDS_RECORD_FORMAT_H
#define TQLOGCTL_RECORDS_RECORD_FORMAT_H

#include <string>

#include "tqlog.h"

namespace tqlogctl {

enum class OutputFormat {
    kShort,  // the reader's line: "[INFO  Net 03-14 15:09:26.535] text"
    kIso,    // "2026-03-14T15:09:26.535+01:00 INFO  Net[4711]: text"
    kJson,   // one JSON object per record and line
    kRaw     // the short header and the text as stored, prefix and all
};
// "short", "iso", "json" or "raw"; false for anything else.
bool ParseOutputFormat(const std::string& text, OutputFormat* format);

struct FormatOptions {
    OutputFormat format = OutputFormat::kShort;
    bool prioPrefix = false;  // "<N>" (the syslog severity) in front of every line
    bool color = false;       // the level name in ANSI colours
    // "exe[pid]: " in front of the text in short, iso and raw (the records
    // of several processes in one stream).
    bool showProcess = false;
    // JSON's "hostname".
    std::string hostname;
};

// The process a record came from, and where in its ring.
struct RecordSource {
    int pid = 0;
    std::string exe;
    // When the host wrote its control block (seconds since 1970): with the
    // pid, it tells one run of a host from another.
    unsigned regionStart = 0;
    // Of the last record read from the ring: how many records before it the
    // ring holds with the same millisecond (0 for the first). With the time
    // it names the record (cursor.h).
    unsigned sameTimeIndex = 0;
    // Of the last record read: its number in the ring (the reader's
    // sequence, modulo 2^31), which a later run finds it by.
    bool hasSequence = false;
    unsigned sequence = 0;
};

// A record's text split at the file-and-line prefix "(file):line \r\n" that
// the library writes in front of the messages of modules with the file-line
// flag.
struct SplitText {
    bool hasFileLine = false;
    std::string file;
    long line = 0;
    std::string message;  // the text behind the prefix, or all of it
};
SplitText SplitFileLine(const std::string& text);

// A record's NUL-terminated fields as strings (never beyond the field).
std::string BoundedString(const char* field, std::size_t size);
std::string RecordText(const TQLogRecord& record);
std::string RecordModule(const TQLogRecord& record);

// The whole output of one record, ending in a line feed. short and iso show
// a file-and-line prefix as "file:line: message" on the message's line; raw
// keeps the stored bytes; all three keep the record's own line breaks inside
// and at the end. Control bytes of
// names and texts are escaped (escape.h); JSON escapes them its own way.
std::string FormatRecord(const TQLogRecord& record, const RecordSource& source, const FormatOptions& options);

}  // namespace tqlogctl

#endif
