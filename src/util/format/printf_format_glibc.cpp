// The library's own printf formatter, written to glibc's rules: the
// conversions log formats use most (%d %i %u %x %X %o %c %s %p %%, with
// flags, width, precision and length) are formatted here; the rest goes to
// the C library, one conversion at a time where that gives the same output,
// else the whole call. The differential fuzz test against vsnprintf holds it
// to that.
#include "util/format/printf_format.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace tqlog {

namespace {

// Widths and precisions beyond this go to the C library: its limits (and its
// errors past INT_MAX) are then its own, and the counts here cannot overflow.
constexpr int kMaxOwnField = 1 << 20;

// The output: characters beyond the room are counted, not stored, as
// vsnprintf counts them.
struct Output {
    char* out;
    std::size_t room;  // characters that may be stored, the NUL excluded
    std::size_t count = 0;
    std::size_t firstNul = SIZE_MAX;

    // Many pieces are empty, and most are short: those cost no library call.
    void Put(const char* text, std::size_t length) {
        if (length == 0) return;
        if (count < room) Copy(out + count, text, length < room - count ? length : room - count);
        count += length;
    }
    // Copies exactly length bytes: up to 16 of them in two overlapping
    // moves, which read and write nothing outside either range.
    static void Copy(char* to, const char* from, std::size_t length) {
        if (length >= 8 && length <= 16) {
            std::memcpy(to, from, 8);
            std::memcpy(to + length - 8, from + length - 8, 8);
        } else if (length >= 4 && length < 8) {
            std::memcpy(to, from, 4);
            std::memcpy(to + length - 4, from + length - 4, 4);
        } else if (length < 4) {
            to[0] = from[0];
            if (length > 1) to[1] = from[1];
            if (length > 2) to[2] = from[2];
        } else {
            std::memcpy(to, from, length);
        }
    }
    void Fill(char c, std::size_t length) {
        if (length == 0) return;
        if (count < room) std::memset(out + count, c, length < room - count ? length : room - count);
        count += length;
    }
    void PutChar(char c) {
        if (count < room) {
            if (c == '\0' && firstNul == SIZE_MAX) firstNul = count;
            out[count] = c;
        }
        ++count;
    }
};

struct Spec {
    bool left = false, plus = false, space = false, alternate = false, zero = false;
    bool grouping = false;  // ' or I: the locale's digits and groups
    int width = 0;
    int precision = -1;  // -1: none
    enum Length { kNone, kChar, kShort, kLong, kLongLong, kMax, kSize, kPtrdiff, kLongDouble } length = kNone;
};

// Reads a decimal field of the format; false when it exceeds kMaxOwnField.
bool ReadField(const char** cursor, int* value) {
    int result = 0;
    const char* p = *cursor;
    while (*p >= '0' && *p <= '9') {
        result = result * 10 + (*p - '0');
        if (result > kMaxOwnField) return false;
        ++p;
    }
    *cursor = p;
    *value = result;
    return true;
}

void PadTo(Output* output, const Spec& spec, std::size_t length, bool before) {
    if (spec.left == before || static_cast<std::size_t>(spec.width) <= length) return;
    output->Fill(' ', static_cast<std::size_t>(spec.width) - length);
}

void PutText(Output* output, const Spec& spec, const char* text, std::size_t length) {
    PadTo(output, spec, length, true);
    output->Put(text, length);
    PadTo(output, spec, length, false);
}

// Decimal digits two at a time, from a table of the pairs 00 to 99: the
// divisions form one chain, and this halves it.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

template <typename Unsigned>
char* DecimalDigits(Unsigned value, char* end) {
    char* first = end;
    while (value >= 100) {
        const std::size_t pair = static_cast<std::size_t>(value % 100);
        value /= 100;
        first -= 2;
        first[0] = kDigitPairs[2 * pair];
        first[1] = kDigitPairs[2 * pair + 1];
    }
    if (value >= 10) {
        first -= 2;
        const std::size_t pair = static_cast<std::size_t>(value);
        first[0] = kDigitPairs[2 * pair];
        first[1] = kDigitPairs[2 * pair + 1];
    } else {
        *--first = static_cast<char>('0' + static_cast<unsigned>(value));
    }
    return first;
}

std::size_t DecimalLength(std::uint32_t value) {
    std::size_t length = 1;
    for (std::uint32_t bound = 10; length < 10 && value >= bound; bound *= 10) ++length;
    return length;
}

// A plain decimal, written where it goes when it fits: digits stored in a
// scratch buffer and copied from it with wider loads would wait for the
// stores to retire, the copy unable to take them from the store buffer.
void PutDecimal(Output* output, std::uint32_t magnitude, bool negative) {
    const std::size_t length = DecimalLength(magnitude) + (negative ? 1 : 0);
    if (output->count < output->room && output->room - output->count >= length) {
        char* const end = output->out + output->count + length;
        char* first = DecimalDigits(magnitude, end);
        if (negative) first[-1] = '-';
        output->count += length;
        return;
    }
    char digits[12];
    char* const end = digits + sizeof(digits);
    char* first = DecimalDigits(magnitude, end);
    if (negative) *--first = '-';
    output->Put(first, static_cast<std::size_t>(end - first));
}

// Writes the digits of value backwards from end; returns the first. Each
// base has its own loop, so that the divisions are by constants; values
// that fit 32 bits divide in 32 bits.
char* Digits(unsigned long long value, unsigned base, bool upper, char* end) {
    if (base == 10) {
        return value <= 0xFFFFFFFFull ? DecimalDigits(static_cast<std::uint32_t>(value), end)
                                      : DecimalDigits(value, end);
    }
    char* first = end;
    const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const unsigned shift = base == 16 ? 4 : 3;
    do {
        *--first = symbols[value & (base - 1)];
        value >>= shift;
    } while (value != 0);
    return first;
}

// A number: sign or "0x", the precision's zeros, the digits, and the width's
// blanks or (flag 0 without precision) zeros.
void PutNumber(Output* output, const Spec& spec, unsigned long long magnitude, bool negative,
               bool isSigned, unsigned base, bool upper, bool hexPrefix) {
    char digits[24];
    char* end = digits + sizeof(digits);
    char* first = end;
    if (magnitude != 0 || spec.precision != 0) first = Digits(magnitude, base, upper, end);
    std::size_t length = static_cast<std::size_t>(end - first);
    std::size_t zeros = spec.precision > 0 && static_cast<std::size_t>(spec.precision) > length
                            ? static_cast<std::size_t>(spec.precision) - length
                            : 0;
    // "%#o" makes the first digit a 0, also for a value of 0 shown with no digits.
    if (base == 8 && spec.alternate && zeros == 0 && (length == 0 || *first != '0')) zeros = 1;

    char prefix[1] = {};
    std::size_t prefixLength = 0;
    if (isSigned) {
        if (negative) prefix[prefixLength++] = '-';
        else if (spec.plus) prefix[prefixLength++] = '+';
        else if (spec.space) prefix[prefixLength++] = ' ';
    }
    const char* hex = nullptr;
    if (hexPrefix) hex = upper ? "0X" : "0x";

    std::size_t total = prefixLength + (hex != nullptr ? 2 : 0) + zeros + length;
    std::size_t pad = static_cast<std::size_t>(spec.width) > total ? static_cast<std::size_t>(spec.width) - total : 0;
    bool zeroPad = spec.zero && !spec.left && spec.precision < 0;
    if (!spec.left && !zeroPad) output->Fill(' ', pad);
    output->Put(prefix, prefixLength);
    if (hex != nullptr) output->Put(hex, 2);
    if (zeroPad) output->Fill('0', pad);
    output->Fill('0', zeros);
    output->Put(first, length);
    if (spec.left) output->Fill(' ', pad);
}

// A conversion handed to the C library on its own: spec's flags, its width
// and precision as arguments, the length it names, and the value. Writes
// straight into the output, whose room vsnprintf's own rules then cut; false
// when the C library reports an error, which the whole call then reproduces.
template <typename Value>
bool PutByLibrary(Output* output, const Spec& spec, const char* length, char conversion, Value value) {
    char piece[16];
    std::size_t n = 0;
    piece[n++] = '%';
    if (spec.left) piece[n++] = '-';
    if (spec.plus) piece[n++] = '+';
    if (spec.space) piece[n++] = ' ';
    if (spec.alternate) piece[n++] = '#';
    if (spec.zero) piece[n++] = '0';
    if (spec.grouping) piece[n++] = '\'';
    piece[n++] = '*';
    piece[n++] = '.';
    piece[n++] = '*';
    for (; *length != '\0'; ++length) piece[n++] = *length;
    piece[n++] = conversion;
    piece[n] = '\0';

    std::size_t at = output->count;
    bool inRoom = at < output->room;
    char* target = inRoom ? output->out + at : nullptr;
    std::size_t size = inRoom ? output->room - at + 1 : 0;
    int written = std::snprintf(target, size, piece, spec.width, spec.precision, value);
    if (written < 0) return false;
    if (inRoom && output->firstNul == SIZE_MAX) {
        std::size_t stored = static_cast<std::size_t>(written) < size - 1 ? static_cast<std::size_t>(written) : size - 1;
        const void* nul = std::memchr(target, '\0', stored);
        if (nul != nullptr) output->firstNul = at + static_cast<std::size_t>(static_cast<const char*>(nul) - target);
    }
    output->count += static_cast<std::size_t>(written);
    return true;
}

// Reads the argument of an integer conversion as glibc does for its length.
unsigned long long SignedArgument(va_list* args, Spec::Length length, bool* negative) {
    long long value = 0;
    switch (length) {
        case Spec::kChar: {
            // The low byte as a two's complement signed char.
            const int low = va_arg(*args, int) & 0xFF;
            value = low >= 0x80 ? low - 0x100 : low;
            break;
        }
        case Spec::kShort: value = static_cast<short>(va_arg(*args, int)); break;
        case Spec::kLong: value = va_arg(*args, long); break;
        case Spec::kLongLong: value = va_arg(*args, long long); break;
        case Spec::kMax: value = va_arg(*args, std::intmax_t); break;
        case Spec::kSize: value = static_cast<long long>(va_arg(*args, std::size_t)); break;
        // NOLINTNEXTLINE(bugprone-branch-clone): the check compares va_arg without its type
        case Spec::kPtrdiff: value = va_arg(*args, std::ptrdiff_t); break;
        default: value = va_arg(*args, int); break;
    }
    *negative = value < 0;
    // The magnitude of LLONG_MIN too: negate in unsigned arithmetic.
    return *negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
}

unsigned long long UnsignedArgument(va_list* args, Spec::Length length) {
    switch (length) {
        case Spec::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned int));
        case Spec::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned int));
        case Spec::kLong: return va_arg(*args, unsigned long);
        case Spec::kLongLong: return va_arg(*args, unsigned long long);
        // NOLINTNEXTLINE(bugprone-branch-clone): the check compares va_arg without its type
        case Spec::kMax: return va_arg(*args, std::uintmax_t);
        case Spec::kSize: return va_arg(*args, std::size_t);
        case Spec::kPtrdiff: return static_cast<unsigned long long>(va_arg(*args, std::ptrdiff_t));
        default: return va_arg(*args, unsigned int);
    }
}

// What became of one conversion.
enum class Step { kDone, kWholeCall, kError };

// Parses the conversion after a '%' at *cursor and formats it. kWholeCall
// when only the C library can do the whole call the same way (the format is
// then left to it from the start), kError when the C library reported one.
Step Convert(Output* output, const char** cursor, va_list* args) {
    const char* const start = *cursor;
    const char* p = start;
    // "%d", "%i", "%u" and "%s" alone, the conversions of most log formats:
    // no flags, width, precision or length to read, and no padding to add.
    if (*p == 'd' || *p == 'i' || *p == 'u') {
        bool negative = false;
        unsigned magnitude = 0;
        if (*p == 'u') {
            magnitude = va_arg(*args, unsigned int);
        } else {
            const int value = va_arg(*args, int);
            negative = value < 0;
            // The magnitude of INT_MIN too: negate in unsigned arithmetic.
            magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        }
        PutDecimal(output, magnitude, negative);
        *cursor = p + 1;
        return Step::kDone;
    }
    if (*p == 's') {
        const char* text = va_arg(*args, const char*);
        if (text == nullptr) text = "(null)";
        output->Put(text, std::strlen(text));
        *cursor = p + 1;
        return Step::kDone;
    }
    Spec spec;
    for (;; ++p) {
        switch (*p) {
            case '-': spec.left = true; continue;
            case '+': spec.plus = true; continue;
            case ' ': spec.space = true; continue;
            case '#': spec.alternate = true; continue;
            case '0': spec.zero = true; continue;
            case '\'': spec.grouping = true; continue;
            case 'I': return Step::kWholeCall;  // the locale's other digits
            default: break;
        }
        break;
    }
    if (*p == '*') {
        ++p;
        if (*p >= '0' && *p <= '9') return Step::kWholeCall;  // "*N$": positional
        int width = va_arg(*args, int);
        // A negative width is the flag '-' and its magnitude.
        if (width < 0) {
            if (width < -kMaxOwnField) return Step::kWholeCall;
            spec.left = true;
            width = -width;
        }
        if (width > kMaxOwnField) return Step::kWholeCall;
        spec.width = width;
    } else if (!ReadField(&p, &spec.width)) {
        return Step::kWholeCall;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            ++p;
            if (*p >= '0' && *p <= '9') return Step::kWholeCall;
            int precision = va_arg(*args, int);
            if (precision > kMaxOwnField) return Step::kWholeCall;
            // A negative precision is taken as none.
            spec.precision = precision < 0 ? -1 : precision;
        } else if (!ReadField(&p, &spec.precision)) {
            return Step::kWholeCall;
        }
    }
    const char* lengthText = "";
    switch (*p) {
        case 'h':
            if (p[1] == 'h') { spec.length = Spec::kChar; p += 2; }
            else { spec.length = Spec::kShort; ++p; }
            break;
        case 'l':
            if (p[1] == 'l') { spec.length = Spec::kLongLong; p += 2; }
            else { spec.length = Spec::kLong; lengthText = "l"; ++p; }
            break;
        case 'q': spec.length = Spec::kLongLong; ++p; break;
        case 'L': spec.length = Spec::kLongDouble; lengthText = "L"; ++p; break;
        case 'j': spec.length = Spec::kMax; ++p; break;
        case 'z': case 'Z': spec.length = Spec::kSize; ++p; break;
        case 't': spec.length = Spec::kPtrdiff; ++p; break;
        default: break;
    }
    const char conversion = *p;
    *cursor = p + 1;
    // For the integer conversions glibc reads L as ll.
    Spec::Length integerLength = spec.length == Spec::kLongDouble ? Spec::kLongLong : spec.length;
    switch (conversion) {
        case 'd':
        case 'i': {
            bool negative = false;
            unsigned long long magnitude = SignedArgument(args, integerLength, &negative);
            if (spec.grouping) {
                long long value = negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
                return PutByLibrary(output, spec, "ll", conversion, value) ? Step::kDone : Step::kError;
            }
            PutNumber(output, spec, magnitude, negative, true, 10, false, false);
            return Step::kDone;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long value = UnsignedArgument(args, integerLength);
            if (spec.grouping) {
                return PutByLibrary(output, spec, "ll", conversion, value) ? Step::kDone : Step::kError;
            }
            unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
            bool hex = base == 16 && spec.alternate && value != 0;
            PutNumber(output, spec, value, false, false, base, conversion == 'X', hex);
            return Step::kDone;
        }
        case 'c': {
            if (spec.length == Spec::kLong) {
                return PutByLibrary(output, spec, "l", 'c', va_arg(*args, std::wint_t)) ? Step::kDone : Step::kError;
            }
            if (spec.length != Spec::kNone || spec.grouping) return Step::kWholeCall;
            char c = static_cast<char>(static_cast<unsigned char>(va_arg(*args, int)));
            PadTo(output, spec, 1, true);
            output->PutChar(c);
            PadTo(output, spec, 1, false);
            return Step::kDone;
        }
        case 's': {
            if (spec.length == Spec::kLong) {
                return PutByLibrary(output, spec, "l", 's', va_arg(*args, const wchar_t*)) ? Step::kDone
                                                                                         : Step::kError;
            }
            if (spec.length != Spec::kNone || spec.grouping) return Step::kWholeCall;
            const char* text = va_arg(*args, const char*);
            // glibc shows a null string as "(null)" unless the precision
            // leaves no room for all of it; then it shows nothing.
            if (text == nullptr) text = spec.precision < 0 || spec.precision >= 6 ? "(null)" : "";
            std::size_t length = spec.precision < 0 ? std::strlen(text)
                                                    : strnlen(text, static_cast<std::size_t>(spec.precision));
            PutText(output, spec, text, length);
            return Step::kDone;
        }
        case 'p': {
            if (spec.length != Spec::kNone || spec.grouping) return Step::kWholeCall;
            const void* pointer = va_arg(*args, const void*);
            if (pointer == nullptr) {
                PutText(output, spec, "(nil)", 5);  // whatever the precision
                return Step::kDone;
            }
            // A pointer is a signed conversion to glibc: '+' and ' ' apply.
            PutNumber(output, spec, reinterpret_cast<std::uintptr_t>(pointer), false, true, 16, false, true);
            return Step::kDone;
        }
        case '%':
            // "%%" only; glibc's reading of flags or a width before it is its own.
            if (p != start) return Step::kWholeCall;
            output->PutChar('%');
            return Step::kDone;
        case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A': {
            bool ok = false;
            if (spec.length == Spec::kLongDouble) {
                ok = PutByLibrary(output, spec, lengthText, conversion, va_arg(*args, long double));
            } else if (spec.length == Spec::kNone || spec.length == Spec::kLong) {
                ok = PutByLibrary(output, spec, lengthText, conversion, va_arg(*args, double));
            } else {
                return Step::kWholeCall;  // glibc reads "ll" and "q" as long double, others its own way
            }
            return ok ? Step::kDone : Step::kError;
        }
        default:
            // %n, %m, %C, %S, positional arguments ("%1$d"), unknown or
            // missing conversions.
            return Step::kWholeCall;
    }
}

int Finish(char* out, std::size_t size, const Output& output, std::size_t* text) {
    if (output.count > static_cast<std::size_t>(INT_MAX)) return -1;
    std::size_t stored = output.count < output.room ? output.count : output.room;
    if (size > 0) out[stored] = '\0';
    *text = output.firstNul < stored ? output.firstNul : stored;
    return static_cast<int>(output.count);
}

}  // namespace

int FormatPrintf(char* out, std::size_t size, const char* format, va_list args, std::size_t* text) {
    // The walk reads its own copy, so that the call can still start over in
    // the C library from the first argument.
    va_list walk;
    va_copy(walk, args);
    Output output{out, size > 0 ? size - 1 : 0};
    const char* p = format;
    Step step = Step::kDone;
    while (step == Step::kDone) {
        const char* literal = p;
        while (*p != '\0' && *p != '%') ++p;
        output.Put(literal, static_cast<std::size_t>(p - literal));
        if (*p == '\0') break;
        ++p;
        step = Convert(&output, &p, &walk);
    }
    va_end(walk);
    if (step == Step::kDone) {
        int result = Finish(out, size, output, text);
        if (result >= 0) return result;
    }
    return FormatPrintfByLibrary(out, size, format, args, text);
}

bool FormatPrintfIsOwn() { return true; }

}  // namespace tqlog
