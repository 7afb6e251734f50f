// The C library's formatter, where the library's own cannot match it byte
// for byte: mingw-w64's vsnprintf differs from glibc's in %p (no "0x", eight
// digits), in null strings under a precision, in "%#.0o", and in how it
// reads some length modifiers.
#include "util/format/printf_format.h"

namespace tqlog {

int FormatPrintf(char* out, std::size_t size, const char* format, va_list args, std::size_t* text) {
    return FormatPrintfByLibrary(out, size, format, args, text);
}

bool FormatPrintfIsOwn() { return false; }

}  // namespace tqlog
