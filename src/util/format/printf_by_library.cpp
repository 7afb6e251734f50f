// The C library's vsnprintf under FormatPrintf's contract.
#include <cstdio>
#include <cstring>

#include "util/format/printf_format.h"

namespace tqlog {

int FormatPrintfByLibrary(char* out, std::size_t size, const char* format, va_list args, std::size_t* text) {
    int result = std::vsnprintf(out, size, format, args);
    if (result < 0) {
        // With size 0 out may be null, so it is left alone.
        if (size > 0) out[0] = '\0';
        *text = 0;
        return result;
    }
    *text = size > 0 ? strnlen(out, size - 1) : 0;
    // Cut output keeps its full length here: "hello" with size 4 returns 5 while *text is 3.
    return result;
}

}  // namespace tqlog
