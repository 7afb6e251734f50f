// The library's internal trace routine: takes a printf-style diagnostic and
// writes it nowhere. There is no log of the library's own failures; the
// routine keeps the diagnostic texts in the code where they arise.
#ifndef TQLOG_UTIL_TRACE_H
#define TQLOG_UTIL_TRACE_H

namespace tqlog {

void Trace(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace tqlog

#endif
