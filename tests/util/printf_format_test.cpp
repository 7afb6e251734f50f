// FormatPrintf against the C library's vsnprintf: random formats and
// arguments, the same bytes in the whole buffer, the same result, and the
// text length it reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "util/format/printf_format.h"

namespace tqlog {
namespace {

// Turns a variadic call into the va_list that FormatPrintf takes. Each formatter gets a va_list of
// its own, since one that a callee has read from can't be read again from the start.
int Ours(char* out, std::size_t size, std::size_t* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = FormatPrintf(out, size, format, args, text);
    va_end(args);
    return result;
}

int Theirs(char* out, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = std::vsnprintf(out, size, format, args);
    va_end(args);
    return result;
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// x86-64 System V: a variadic callee reads integer-class arguments (integers,
// pointers) and doubles from two separate areas, each in order. A call with
// kSlots integers and then eight doubles (all in registers) therefore hands
// each conversion the value generated for it, whatever the mix.
class ArgPack {
public:
    // Enough for any case: Make builds at most six conversions, each with up to two '*' arguments
    // and one value, so at most 18 integers, or 12 integers and six doubles.
    static constexpr std::size_t kSlots = 40;
    // The size is ignored because an integer-class argument takes a full 8-byte slot here,
    // whatever its type; the formatter picks the low bytes that its length modifier asks for.
    bool Integer(std::uint64_t value, std::size_t /*bytes*/) {
        if (integers_.size() >= kSlots) return false;
        integers_.push_back(value);
        return true;
    }
    bool Double(double value) {
        if (doubles_.size() >= 8) return false;
        doubles_.push_back(value);
        return true;
    }
    template <typename Call>
    int Apply(Call call) const {
        // Slots past the packed values stay zero. The whole set is passed each time, and arguments
        // that the format doesn't ask for are ignored by the callee.
        std::uint64_t g[kSlots] = {};
        double d[8] = {};
        for (std::size_t i = 0; i < integers_.size(); ++i) g[i] = integers_[i];
        for (std::size_t i = 0; i < doubles_.size(); ++i) d[i] = doubles_[i];
        // Theirs has three named parameters and Ours four, so three or two of the six integer
        // registers are left for the first values of g. The others go on the stack, and va_arg
        // moves on from registers to stack in the same order.
        return call(g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], g[8], g[9], g[10], g[11], g[12], g[13],
                    g[14], g[15], g[16], g[17], g[18], g[19], g[20], g[21], g[22], g[23], g[24], g[25], g[26],
                    g[27], g[28], g[29], g[30], g[31], g[32], g[33], g[34], g[35], g[36], g[37], g[38], g[39],
                    d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    }

private:
    std::vector<std::uint64_t> integers_;
    std::vector<double> doubles_;
};
#else
// i386: every argument lies on the stack in order, in 4-byte slots; a call
// with kSlots 4-byte words passes any mix laid out in them.
class ArgPack {
public:
    static constexpr std::size_t kSlots = 40;
    bool Integer(std::uint64_t value, std::size_t bytes) {
        // Rounds up to whole words: a 4-byte argument takes (4 + 3) / 4 = 1, an 8-byte one (8 + 3)
        // / 4 = 2.
        if (words_.size() + (bytes + 3) / 4 > kSlots) return false;
        words_.push_back(static_cast<std::uint32_t>(value));
        // The low word was pushed first, which is how a little-endian stack holds a 64-bit value.
        if (bytes > 4) words_.push_back(static_cast<std::uint32_t>(value >> 32));
        return true;
    }
    bool Double(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        // A double is just eight more bytes on this stack, so its bit pattern goes in line with
        // the integers and keeps its place among them.
        return Integer(bits, 8);
    }
    template <typename Call>
    int Apply(Call call) const {
        std::uint32_t w[kSlots] = {};
        for (std::size_t i = 0; i < words_.size(); ++i) w[i] = words_[i];
        return call(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12], w[13],
                    w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23], w[24], w[25], w[26],
                    w[27], w[28], w[29], w[30], w[31], w[32], w[33], w[34], w[35], w[36], w[37], w[38], w[39]);
    }

private:
    std::vector<std::uint32_t> words_;
};
#endif

// Makes arbitrary bytes readable in a failure message. The backslash is escaped too, so that a
// real one can't be mistaken for the start of a code such as \x00.
std::string Escaped(const char* text, std::size_t length) {
    std::string shown;
    for (std::size_t i = 0; i < length; ++i) {
        // Without the unsigned type, a byte like 0xC3 could be negative and print as ffffffc3.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof(code), "\\x%02x", c);
            shown += code;
        }
    }
    return shown;
}

// The string is a function-local static, built on the first call, so the pointer that kStrings
// takes from it during its own initialization stays valid. Its 300 characters overrun the buffer
// sizes around 256.
const std::string& LongText() {
    static const std::string text(300, 'L');
    return text;
}

// The null pointer must stay last: the portable mode leaves it out by drawing from one entry
// fewer. "%d%s" has to come out as plain text, since an argument is not a format.
const char* const kStrings[] = {"", "a", "hello world", "%d%s", "caf\xc3\xa9", "tab\there", LongText().c_str(),
                                nullptr};
// The 's' case draws its index with Pick(5), which has to match the number of entries here.
const wchar_t* const kWideStrings[] = {L"", L"w", L"wide text", nullptr, L"\u00e9t\u00e9"};

// One random case: a format, the arguments it reads, and their description
// for a failure message.
struct Case {
    std::string format;
    ArgPack args;
    std::string described;
};

class CaseMaker {
public:
    // Where the formatter is the C library's, only formats that every C
    // library reads alike are made: mingw's and the Windows C runtime's
    // readings of the rarer flags, lengths and conversions differ, and a
    // misread length shifts every later argument (a wild %s pointer).
    CaseMaker(std::uint64_t seed, bool portable) : random_(seed), portable_(portable) {}

    // Literal text surrounds zero to six conversions. All choices come from one random stream, so
    // a seed and a case index identify a case; an added or removed draw changes every case after
    // it.
    Case Make() {
        Case made;
        int conversions = Pick(7);
        for (int i = 0; i < conversions; ++i) {
            Literal(&made.format);
            if (!Conversion(&made)) break;
        }
        Literal(&made.format);
        return made;
    }

    // One time in three any size from 0 to 319, otherwise one from the table, which includes 0
    // (nothing may be written), 1 (room for the NUL only) and the neighbours of 256.
    std::size_t BufferSize() {
        static const std::size_t kSizes[] = {0, 1, 2, 3, 8, 64, 255, 256, 257, 4096};
        return Pick(3) == 0 ? static_cast<std::size_t>(Pick(320)) : kSizes[Pick(10)];
    }

private:
    // bound must be above zero, as it is the divisor; the result lies in 0 to bound - 1.
    int Pick(int bound) { return static_cast<int>(random_() % static_cast<std::uint64_t>(bound)); }
    bool Chance(int percent) { return Pick(100) < percent; }

    void Literal(std::string* format) {
        // Holds no '%', so literal text can't start a conversion that has no argument packed for
        // it. The sizeof - 1 below keeps the closing NUL from being drawn.
        static const char kAlphabet[] = "ab Z09.:-_/\t\n\xe9\x7f";
        int length = Pick(3) == 0 ? 0 : Pick(9);
        for (int i = 0; i < length; ++i) *format += kAlphabet[Pick(sizeof(kAlphabet) - 1)];
    }

    std::uint64_t IntegerValue() {
        static const std::uint64_t kEdges[] = {0, 1, ~0ull, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                               0x7FFFFFFF, 0x80000000ull, 0xFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull,
                                               0x8000000000000000ull, 10, 100, 1000000, 0xFFFFFFFFFFFFFF9Cull};
        if (Chance(40)) return kEdges[Pick(sizeof(kEdges) / sizeof(kEdges[0]))];
        // Drawing the bit count first makes short and long numbers equally common. With bits = 8
        // the mask is 0xFF; 64 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        int bits = 1 + Pick(64);
        std::uint64_t value = random_();
        return bits == 64 ? value : value & ((1ull << bits) - 1);
    }

    double DoubleValue() {
        // Includes both zeros, infinities, NaN, the smallest subnormal, exact ties (0.5 and 2.5
        // under "%.0f") and 9.999999, which gains a digit when rounded to "10.00".
        static const double kEdges[] = {0.0, -0.0, 1.0, -1.5, 0.1, 0.5, 2.5, 1e300, -1e-300, 5e-324,
                                        DBL_MAX, 123456.789, 9.999999, HUGE_VAL, -HUGE_VAL, NAN};
        if (Chance(50)) return kEdges[Pick(sizeof(kEdges) / sizeof(kEdges[0]))];
        // Random bits rather than a random number, so that exponents from the whole range turn up.
        std::uint64_t bits = random_();
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // A '*' field's argument.
    bool StarArgument(Case* made, bool precision) {
        // Mostly a width of -150 to 149 or a precision of -8 to 31. A negative width means
        // left-justified, and a negative precision counts as none given. The rare 5000 is larger
        // than any buffer used here.
        int value = Chance(90) ? Pick(precision ? 40 : 300) - (precision ? 8 : 150) : (Chance(50) ? -400 : 5000);
        made->described += (precision ? " .*=" : " *=") + std::to_string(value);
        return made->args.Integer(static_cast<std::uint32_t>(value), sizeof(int));
    }

    // Appends one conversion in the order the syntax demands: flags, width, precision, length,
    // letter. Arguments are packed in the order a formatter reads them, '*' width, '*' precision,
    // then the value. False means the pack is full, and Make then stops.
    bool Conversion(Case* made) {
        std::string& f = made->format;
        if (Chance(4)) {
            f += "%%";
            return true;
        }
        f += '%';
        static const char kFlags[] = "-+ #0";
        // Up to three flags, repeats and contradictory pairs such as "-0" included.
        for (int n = Pick(4); n > 0; --n) f += kFlags[Pick(5)];
        if (!portable_ && Chance(2)) f += '\'';
        int width = Pick(10);
        if (width < 3) {
            // A drawn 0 reads as the '0' flag, not as a width.
            f += std::to_string(Chance(80) ? Pick(20) : Pick(300));
        } else if (width == 3) {
            f += '*';
            if (!StarArgument(made, false)) return false;
        }
        int precision = Pick(10);
        if (precision < 3) {
            f += '.';
            // One time in four the '.' stands alone, which means a precision of zero.
            if (Pick(4) != 0) f += std::to_string(Chance(80) ? Pick(20) : Pick(300));
        } else if (precision == 3) {
            f += ".*";
            if (!StarArgument(made, true)) return false;
        }
        // The integer letters d, i, u and x are listed twice to be drawn more often.
        static const char kConversions[] = "diuxXocspfeEgGaAdiux";
        char conversion = kConversions[Pick(sizeof(kConversions) - 1)];
        if (!portable_ && Chance(1)) conversion = "yk!"[Pick(3)];  // unknown: the whole call goes to the C library
        switch (conversion) {
            case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
                // Runs parallel to kBytes, entry by entry. The first three are empty so that the
                // portable Pick(3) yields plain int conversions only. "hh" and "h" have the size
                // of int, because smaller types are promoted when passed through '...'.
                static const char* const kLengths[] = {"", "", "", "hh", "h", "l", "ll", "j", "z", "t", "L", "q"};
                static const std::size_t kBytes[] = {sizeof(int), sizeof(int), sizeof(int), sizeof(int),
                                                     sizeof(int), sizeof(long), sizeof(long long),
                                                     sizeof(std::intmax_t), sizeof(std::size_t),
                                                     sizeof(std::ptrdiff_t), sizeof(long long), sizeof(long long)};
                int length = portable_ ? Pick(3) : Pick(12);
                f += kLengths[length];
                f += conversion;
                std::uint64_t value = IntegerValue();
                // Shows the full 64-bit value even where the conversion reads less: "%hhd" given
                // 384 (0x180) prints -128.
                made->described += " " + std::string(kLengths[length]) + conversion + "=" + std::to_string(value);
                return made->args.Integer(value, kBytes[length]);
            }
            case 'c': {
                if (!portable_ && Chance(5)) {
                    f += "lc";
                    std::uint32_t wide = Chance(90) ? static_cast<std::uint32_t>(32 + Pick(95)) : 0xE9u;
                    made->described += " lc=" + std::to_string(wide);
                    return made->args.Integer(wide, sizeof(std::wint_t));
                }
                f += 'c';
                // A zero puts a NUL inside the text, so the reported text length can be smaller
                // than the result.
                int c = Chance(5) ? 0 : Pick(256);
                made->described += " c=" + std::to_string(c);
                return made->args.Integer(static_cast<std::uint32_t>(c), sizeof(int));
            }
            case 's': {
                if (!portable_ && Chance(5)) {
                    f += "ls";
                    int which = Pick(5);
                    made->described += " ls=#" + std::to_string(which);
                    return made->args.Integer(reinterpret_cast<std::uintptr_t>(kWideStrings[which]),
                                              sizeof(void*));
                }
                f += 's';
                // A null string is the C library's own choice to print or not.
                int which = Pick(sizeof(kStrings) / sizeof(kStrings[0]) - (portable_ ? 1 : 0));
                made->described += " s=#" + std::to_string(which);
                return made->args.Integer(reinterpret_cast<std::uintptr_t>(kStrings[which]), sizeof(void*));
            }
            case 'p': {
                f += 'p';
                std::uint64_t value = Chance(20) ? 0 : IntegerValue();
                // Cuts the value to what a 32-bit slot holds, so that the description shows what
                // is passed.
                if (sizeof(void*) < sizeof(value)) value &= 0xFFFFFFFFu;
                made->described += " p=" + std::to_string(value);
                return made->args.Integer(value, sizeof(void*));
            }
            case 'y': case 'k': case '!':
                f += conversion;
                return true;
            default: {
                // An 'l' has no effect on a floating-point conversion, so the argument remains a
                // double.
                if (!portable_ && Chance(20)) f += 'l';
                f += conversion;
                double value = DoubleValue();
                char shown[40];
                // "%a" is exact, so a failing value can be copied from the message without
                // rounding.
                std::snprintf(shown, sizeof(shown), " %c=%a", conversion, value);
                made->described += shown;
                return made->args.Double(value);
            }
        }
    }

    std::mt19937_64 random_;
    bool portable_;
};

// Runs both formatters over one case and describes any difference.
std::string Compare(const Case& made, std::size_t size) {
    // The 16 extra bytes are guards: the memcmp below covers them too, so a write past size shows
    // up as a difference, as does a stray byte after the NUL.
    std::vector<char> expected(size + 16, '\x55');
    std::vector<char> got(size + 16, '\x55');
    // A start value that no buffer here could produce, so a length left unset is noticed.
    std::size_t text = 12345;
    const char* format = made.format.c_str();
    int theirs = made.args.Apply([&](auto... a) { return Theirs(expected.data(), size, format, a...); });
    int ours = made.args.Apply([&](auto... a) { return Ours(got.data(), size, &text, format, a...); });

    std::string problem;
    if (ours != theirs) {
        problem = "result " + std::to_string(ours) + ", vsnprintf " + std::to_string(theirs);
    } else if (theirs < 0) {
        // After an error the buffers are not compared; only an empty text and a zero length are
        // required of FormatPrintf.
        if (text != 0 || (size > 0 && got[0] != '\0')) problem = "an error must leave an empty text";
    } else if (std::memcmp(expected.data(), got.data(), expected.size()) != 0) {
        problem = "bytes differ";
    } else if (text != (size > 0 ? std::strlen(got.data()) : 0)) {
        problem = "text length " + std::to_string(text);
    }
    if (problem.empty()) return problem;
    std::size_t shown = size < 400 ? size : 400;
    return problem + "\n  format \"" + Escaped(format, made.format.size()) + "\" size " + std::to_string(size) +
           "\n  args" + made.described + "\n  vsnprintf \"" + Escaped(expected.data(), shown) + "\"\n  ours      \"" +
           Escaped(got.data(), shown) + "\"";
}

// Millions of cases where the formatter is the library's own; where it is
// the C library's, the text lengths are what there is to check.
class PrintfFuzz : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(PrintfFuzz, MatchesVsnprintfByteForByte) {
    const int cases = FormatPrintfIsOwn() ? 500000 : 20000;
    CaseMaker maker(GetParam(), !FormatPrintfIsOwn());
    int failures = 0;
    // Stops after ten failures, so that one broken conversion doesn't flood the output.
    for (int i = 0; i < cases && failures < 10; ++i) {
        Case made = maker.Make();
        std::string problem = Compare(made, maker.BufferSize());
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << "seed " << GetParam() << " case " << i << ": " << problem;
        }
    }
}

// Fixed seeds, and a generator whose sequence the C++ standard defines, make a failure repeatable.
INSTANTIATE_TEST_SUITE_P(Seeds, PrintfFuzz, ::testing::Values(1u, 2u, 3u, 4u));

// Formats the random ones do not reach: long double, positional arguments,
// %m, a lone '%', glibc's own readings of flags, lengths and widths, and a
// NUL from a wide character.
TEST(PrintfFormat, AgreesWithVsnprintfOnRareFormats) {
    // Long doubles need an argument list of their own, as ArgPack has no way to carry them.
    enum Arguments { kLongDoubles, kMixed };
    struct Row {
        const char* format;
        Arguments arguments;
    };
    const Row rows[] = {
        {"%Lf|%10.3Le|%-12Lg|%La", kLongDoubles}, {"%2$s %1$d", kMixed}, {"%m and %d", kMixed},
        {"trailing %", kMixed}, {"%5%|%-3%", kMixed}, {"%hhs?", kMixed}, {"%lld|%qd", kMixed},
        {"%1048577d", kMixed}, {"%.1048577d", kMixed}, {"%*1$d", kMixed}, {"%I d", kMixed},
        {"%C|%S", kMixed}, {"%Ls|%hp", kMixed}, {"%lp", kMixed}, {"%'d|%'x", kMixed},
        {"%lc|%d", kMixed},
    };
    const long double wide = 1.25L;
    const wchar_t letters[] = L"w";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        // No buffer, one that cuts most of the texts, and one with more room.
        for (std::size_t size : {0u, 4u, 300u}) {
            std::vector<char> expected(size + 4, 'x');
            std::vector<char> got(size + 4, 'x');
            std::size_t text = 0;
            int theirs = 0;
            int ours = 0;
            // "%m" prints the message for errno, so it is set before each of the two calls; the
            // first might change it.
            errno = ENOENT;
            if (row.arguments == kLongDoubles) {
                theirs = Theirs(expected.data(), size, row.format, wide, wide, wide, wide);
                errno = ENOENT;
                ours = Ours(got.data(), size, &text, row.format, wide, wide, wide, wide);
            } else {
                theirs = Theirs(expected.data(), size, row.format, 0, "two", 'c', letters, 9);
                errno = ENOENT;
                ours = Ours(got.data(), size, &text, row.format, 0, "two", 'c', letters, 9);
            }
            EXPECT_EQ(ours, theirs);
            if (theirs >= 0) {
                EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), expected.size()))
                    << Escaped(expected.data(), size) << " / " << Escaped(got.data(), size);
                EXPECT_EQ(text, size > 0 ? std::strlen(got.data()) : 0u);
            }
        }
    }
}

// The length reported stops at a NUL that "%c" wrote, and at the room when
// the NUL falls beyond it.
TEST(PrintfFormat, TextLengthEndsAtAFormattedNul) {
    char out[32];
    std::size_t text = 0;
    // The text is "ab", a NUL, "de" and "1.0": 2 + 1 + 2 + 3 = 8 characters, of which two come
    // before the NUL.
    EXPECT_EQ(Ours(out, sizeof(out), &text, "ab%cde%.1f", 0, 1.0), 8);
    EXPECT_EQ(text, 2u);
    // Four bytes hold "abc" and the terminator, so the formatted NUL, the fourth character, counts
    // in the result but not in the text.
    EXPECT_EQ(Ours(out, 4, &text, "abc%c", 0), 4);
    EXPECT_EQ(text, 3u);
}

}  // namespace
}  // namespace tqlog
