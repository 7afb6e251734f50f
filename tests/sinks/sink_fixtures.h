// Fixtures of the sink tests: a configuration file for a manager, a clock
// the test sets, and splitting output into lines.
#ifndef TQLOG_TESTS_SINKS_SINK_FIXTURES_H
#define TQLOG_TESTS_SINKS_SINK_FIXTURES_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "util/time_value.h"

namespace tqlog {
namespace test {

// Writes TQLogConf-style settings to path and returns path.
inline std::string WriteConfig(const std::string& path, int appender, bool async,
                               const std::string& logdir = "", const std::string& extraAppender = "") {
    std::string text = "[global]\ndefault_appender = " + std::to_string(appender) +
                       "\nasyncmode = " + (async ? "1" : "0") + "\n[appender]\n";
    if (!logdir.empty()) text += "logdir = " + logdir + "\n";
    text += extraAppender;
    WriteFile(path, text);
    return path;
}

// The time GetTimeOfDay reports while a TestClock lives.
class TestClock {
public:
    explicit TestClock(std::int64_t seconds, std::int32_t micros = 0) {
        Set(seconds, micros);
        SetClockSourceForTesting(&TestClock::Read);
    }
    ~TestClock() { SetClockSourceForTesting(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    static void Set(std::int64_t seconds, std::int32_t micros = 0) {
        Ticks().store(kTicksTo1970 + static_cast<std::uint64_t>(seconds) * 10000000u +
                      static_cast<std::uint64_t>(micros) * 10u);
    }

private:
    static std::atomic<std::uint64_t>& Ticks() {
        static std::atomic<std::uint64_t> ticks{0};
        return ticks;
    }
    static std::uint64_t Read() { return Ticks().load(); }
};

// Seconds since 1970 of a local calendar time, so that expected names and
// lines hold in any time zone.
inline std::int64_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

// "_MMDDhhmmss.log" of a time, by the C library's own local time: the end of
// the name of a log file started then.
inline std::string LogFileSuffix(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local = *std::localtime(&t);
    char text[32];
    std::snprintf(text, sizeof(text), "_%02d%02d%02d%02d%02d.log", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// Splits text after every "\n"; a last piece without one is a line too.
inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos) end = text.size() - 1;
        lines.push_back(text.substr(start, end + 1 - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace test
}  // namespace tqlog

#endif
