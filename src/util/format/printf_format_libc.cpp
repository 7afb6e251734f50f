// The C library's formatter, where the library's own cannot match it byte
// for byte: mingw-w64's vsnprintf differs from glibc's in %p (no "0x", eight
// digits), in null strings under a precision, in "%#.0o", and in how it
// reads some length modifiers.
#include "util/format/printf_format.h"

#include <cstdio>
#include <cstring>

namespace tqlog {

int FormatPrintf(char* out, std::size_t size, const char* format, va_list args, std::size_t* text) {
    int result = std::vsnprintf(out, size, format, args);
    if (result < 0) {
        if (size > 0) out[0] = '\0';
        *text = 0;
        return result;
    }
    *text = size > 0 ? strnlen(out, size - 1) : 0;
    return result;
}

bool FormatPrintfIsOwn() { return false; }

}  // namespace tqlog
