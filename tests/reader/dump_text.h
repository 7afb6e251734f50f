// What a dump file holds for the reader's lines: the file is written in
// text mode, which on Windows turns every LF into CR LF.
#ifndef TQLOG_TESTS_READER_DUMP_TEXT_H
#define TQLOG_TESTS_READER_DUMP_TEXT_H

#include <string>

namespace tqlog {
namespace test {

#ifdef _WIN32
constexpr bool kTextModeWritesCrLf = true;
#else
constexpr bool kTextModeWritesCrLf = false;
#endif

inline std::string AsDumped(const std::string& lines) {
    if (!kTextModeWritesCrLf) return lines;
    std::string text;
    for (char c : lines) {
        if (c == '\n') text.push_back('\r');
        text.push_back(c);
    }
    return text;
}

}  // namespace test
}  // namespace tqlog

#endif
