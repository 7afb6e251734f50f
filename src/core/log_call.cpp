// The log call: filter without a lock, build one fixed-size record, then
// write it at once or queue it for the background writer.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/contain.h"
#include "core/manager.h"
#include "core/manager_parts.h"
#include "platform/process.h"
#include "util/format/printf_format.h"
#include "util/shared_access.h"
#include "util/time_value.h"

namespace tqlog {

namespace {

constexpr int kTextCapacity = 255;
// A source file name so long that its prefix would crowd out the message is
// shortened to its last characters behind "...", keeping the prefix within
// this many characters.
constexpr std::size_t kMaxLongPrefix = 127;

// Writes "(file):line \r\n" at the start of text and returns its length.
int WriteFileLinePrefix(char* text, const char* file, int line) {
    if (file == nullptr) file = "";
    int length = std::snprintf(text, kTextCapacity + 1, "(%s):%d \r\n", file, line);
    if (length >= 0 && length <= kTextCapacity - 1) return length;
    // What stays besides the file name: "(...):" + line + " \r\n".
    char lineText[16];
    int lineLength = std::snprintf(lineText, sizeof(lineText), "%d", line);
    std::size_t fixed = 4 + 2 + static_cast<std::size_t>(lineLength) + 3;
    std::size_t keep = kMaxLongPrefix - fixed;
    std::size_t fileLength = std::strlen(file);
    const char* tail = file + (fileLength > keep ? fileLength - keep : 0);
    return std::snprintf(text, kTextCapacity + 1, "(...%s):%s \r\n", tail, lineText);
}

// Sets every field of record and its text up to the NUL; the bytes behind
// the NUL are left as they were, since no sink or reader looks past it.
void FillRecord(TQLogData* record, const ModuleEntry* entry, unsigned char module, int level,
                const char* file, int line, const char* format, va_list args) {
    record->moduleId = module;
    record->level = static_cast<std::uint8_t>(level & 0xFF);
    TimeValue now = {0, 0};
    if (GetTimeOfDay(&now) != 0) now = TimeValue{0, 0};
    record->timeSec = now.tv_sec;
    record->timeUsec = now.tv_usec;
    record->threadId = LoadShared(&entry->threadId) != 0 ? platform::CurrentThreadId() : 0;

    int length = 0;
    record->text[0] = '\0';
    if (LoadShared(&entry->fileLine) != 0) length = WriteFileLinePrefix(record->text, file, line);
    if (length < kTextCapacity && format != nullptr) {
        // The formatter reports the length of the text it left, which ends
        // at its first NUL: a message that formats one ("%c" of 0) is kept
        // as the text before it, since every sink and reader ends the text
        // there, and ring readers reject a length that runs past it.
        std::size_t text = 0;
        int message = FormatPrintf(record->text + length, static_cast<std::size_t>(kTextCapacity + 1 - length),
                                   format, args, &text);
        int end = length + static_cast<int>(text);
        if (message > kTextCapacity - length) {
            record->text[kTextCapacity - 2] = '\r';
            record->text[kTextCapacity - 1] = '\n';
            record->text[kTextCapacity] = '\0';
            // A NUL that the line break overwrote no longer ends the text.
            if (end >= kTextCapacity - 2) end = kTextCapacity;
        }
        length = end;
    }
    record->length = static_cast<std::int32_t>(length);
}

}  // namespace

// The filter runs before the arguments are set up and calls nothing, so a
// filtered call costs the loads of the count and the entry's two bytes.
bool CTQLOGManagerImp::Log(unsigned char module, int level, const char* file, int line,
                           const char* format, ...) {
    if (!modules_.Accepts(module, level)) return false;
    va_list args;
    va_start(args, format);
    bool result = WriteAccepted(module, level, file, line, format, args);
    va_end(args);
    return result;
}

bool CTQLOGManagerImp::LogV(unsigned char module, int level, const char* file, int line,
                            const char* format, va_list args) {
    if (!modules_.Accepts(module, level)) return false;
    return WriteAccepted(module, level, file, line, format, args);
}

bool CTQLOGManagerImp::WriteAccepted(unsigned char module, int level, const char* file, int line,
                                     const char* format, va_list args) {
    bool written = false;
    if (!RunContained([&] { written = WriteAcceptedOrThrow(module, level, file, line, format, args); })) {
        parts_->writes.CountLost();
        return false;
    }
    return written;
}

bool CTQLOGManagerImp::WriteAcceptedOrThrow(unsigned char module, int level, const char* file,
                                            int line, const char* format, va_list args) {
    // A forked child's first record builds the child's own state first.
    if (!IsValidModule(module)) return false;
    const ModuleEntry* entry = modules_.Entry(module);
    if (asyncMode_ && queueOpen_.load()) {
        // Formatted here, into the thread's ring or a pooled block: the
        // arguments may not outlive the call.
        if (!parts_->writer.Enqueue([&](TQLogData* record) {
                FillRecord(record, entry, module, level, file, line, format, args);
            })) {
            parts_->writes.CountLost();
            return false;
        }
        // Shutdown may have closed the queue since the test above. If it
        // closed it after the push, the writer's last drain takes the record;
        // if before, Shutdown may be past that drain, so the record is written
        // here once Shutdown is done.
        if (!queueOpen_.load()) {
            ScopedLock hold(&parts_->stopLock);
            parts_->writer.DrainOnCaller();
        }
        return true;
    }
    // A record written at once lives on the stack.
    TQLogData record;
    FillRecord(&record, entry, module, level, file, line, format, args);
    if (asyncMode_) {
        // After Shutdown the caller writes, one at a time and only once the
        // writer has ended, so nothing piles up in the queue.
        ScopedLock hold(&parts_->stopLock);
        parts_->writes.WriteOnCaller(record);
    } else {
        parts_->writes.WriteOnCaller(record);
    }
    return true;
}

}  // namespace tqlog
