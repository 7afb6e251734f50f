/*
 * Turns a record's position into text and back, and decides whether a record lies beyond such a
 * position. MakeCursor and ParseCursor must agree on the order and form of the fields. ComesAfter
 * asks SameRun first, because ring numbers and same-time counts compare only within one run;
 * otherwise time alone decides.
 */
#include "records/cursor.h"

#include <cstdlib>
#include <regex>

namespace tqlogctl {

namespace {

std::int64_t RecordMs(const TQLogRecord& record) {
    // The cast comes before the multiplication so that the product is 64 bits wide.
    return static_cast<std::int64_t>(record.timeSec) * 1000 + record.timeMs % 1000;
}

}  // namespace

bool SequenceAfter(unsigned a, unsigned b) {
    // The mask reduces the wrapped difference modulo 2^31: a = 1 and b = 0x7FFFFFFF give 2, so a
    // is after; a = 5 and b = 7 give 0x7FFFFFFE, so it is not.
    const unsigned ahead = (a - b) & 0x7FFFFFFFu;
    return ahead != 0 && ahead < 0x40000000u;
}

std::string MakeCursor(std::int64_t ms, const RecordSource& source) {
    std::string text = "tq1;p=" + std::to_string(source.pid) + ";s=" + std::to_string(source.regionStart) +
                       ";t=" + std::to_string(ms) + ";n=" + std::to_string(source.sameTimeIndex);
    if (source.hasSequence) text += ";q=" + std::to_string(source.sequence);
    return text;
}

std::string MakeCursor(const TQLogRecord& record, const RecordSource& source) {
    return MakeCursor(RecordMs(record), source);
}

bool ParseCursor(const std::string& text, Cursor* cursor) {
    // The digit limits keep the conversions below from overflowing.
    static const std::regex form(R"(tq1;p=([0-9]{1,10});s=([0-9]{1,10});t=([0-9]{1,15});n=([0-9]{1,9})(;q=([0-9]{1,10}))?)");
    std::smatch match;
    if (!std::regex_match(text, match, form)) return false;
    const unsigned long long pid = std::strtoull(match[1].str().c_str(), nullptr, 10);
    const unsigned long long start = std::strtoull(match[2].str().c_str(), nullptr, 10);
    // Ten digits can exceed 32 bits, so the range is checked before narrowing.
    if (pid == 0 || pid > 0x7FFFFFFF || start > 0xFFFFFFFFull) return false;
    cursor->pid = static_cast<int>(pid);
    cursor->regionStart = static_cast<unsigned>(start);
    cursor->ms = std::strtoll(match[3].str().c_str(), nullptr, 10);
    cursor->sameTimeIndex = static_cast<unsigned>(std::strtoul(match[4].str().c_str(), nullptr, 10));
    cursor->hasSequence = match[6].matched;
    cursor->sequence = 0;
    if (cursor->hasSequence) {
        const unsigned long long sequence = std::strtoull(match[6].str().c_str(), nullptr, 10);
        // Other fields are already set here: *cursor counts only when true is returned.
        if (sequence > 0x7FFFFFFFull) return false;
        cursor->sequence = static_cast<unsigned>(sequence);
    }
    return true;
}

bool SameRun(const Cursor& cursor, const RecordSource& source) {
    return source.pid == cursor.pid && source.regionStart == cursor.regionStart;
}

bool ComesAfter(const Cursor& cursor, const TQLogRecord& record, const RecordSource& source) {
    const std::int64_t ms = RecordMs(record);
    if (SameRun(cursor, source)) {
        if (cursor.hasSequence && source.hasSequence) return SequenceAfter(source.sequence, cursor.sequence);
        return ms > cursor.ms || (ms == cursor.ms && source.sameTimeIndex > cursor.sameTimeIndex);
    }
    return ms >= cursor.ms;
}

}  // namespace tqlogctl
