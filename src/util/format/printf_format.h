// printf-style formatting into a fixed buffer: the output of the C library's
// vsnprintf, and the length of the text it left, so that no caller scans the
// text again.
#ifndef TQLOG_UTIL_FORMAT_PRINTF_FORMAT_H
#define TQLOG_UTIL_FORMAT_PRINTF_FORMAT_H

#include <cstdarg>
#include <cstddef>

namespace tqlog {

// Formats exactly as std::vsnprintf(out, size, format, args) does: the same
// bytes in out (at most size - 1 characters and a NUL when size > 0) and the
// same result, the length of the whole output whether it was cut or not.
// *text receives the length of the string left in out, the characters before
// its first NUL (a "%c" of 0 ends it early). On a negative result (an
// encoding error, or output longer than INT_MAX) out holds an empty string
// and *text is 0. Consumes args; any thread.
//
// On glibc this is the library's own formatter: it handles the integer,
// character, string and pointer conversions itself and hands a conversion it
// does not (floating point, wide characters, the ' and I flags) to the C
// library one at a time, or the whole call where a conversion changes how
// the rest is read (%n, %m, positional arguments, unknown conversions).
// Elsewhere it is the C library's vsnprintf.
int FormatPrintf(char* out, std::size_t size, const char* format, va_list args, std::size_t* text);

// The same contract, always through the C library's vsnprintf (and strnlen
// for *text): FormatPrintf where the library's own cannot be exact, and its
// fallback for a whole call.
int FormatPrintfByLibrary(char* out, std::size_t size, const char* format, va_list args, std::size_t* text);

// True where FormatPrintf is the library's own formatter, false where it
// calls the C library.
bool FormatPrintfIsOwn();

}  // namespace tqlog

#endif
