// Numbered records for following a ring: every record carries its sequence
// number and a text and level derived from it, so what a reader saw can be
// judged exactly: no record twice, none out of order, none torn, and every
// gap in the numbers accounted for by the reader's skip count.
#ifndef TQLOG_TESTS_RING_NUMBERED_RECORDS_H
#define TQLOG_TESTS_RING_NUMBERED_RECORDS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tqlog {
namespace test {

// The text of record n: its number, then a run of one letter whose length
// and letter follow from n, so a text mixed from two records shows.
inline std::string RecordText(std::uint32_t n) {
    char number[16];
    std::snprintf(number, sizeof(number), "%u|", n);
    std::string text(number);
    text.append(n * 7u % 200u, static_cast<char>('A' + n % 26u));
    return text;
}

inline std::uint8_t RecordLevel(std::uint32_t n) { return static_cast<std::uint8_t>(n % 6u); }

// What a follower saw, judged record by record as it comes.
class SequenceJudge {
public:
    // A record with its text, level and the reader's skip count after it.
    void See(const std::string& text, unsigned level, unsigned skipped) {
        ++returned_;
        std::uint32_t n = static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
        if (text != RecordText(n) || level != RecordLevel(n)) {
            ++torn_;
            return;
        }
        std::uint32_t expected = next_ + (skipped - skipped_);
        if (n != expected) ++unaccounted_;
        skipped_ = skipped;
        next_ = n + 1;
    }
    std::uint32_t Next() const { return next_; }
    unsigned Skipped() const { return skipped_; }
    std::uint64_t Returned() const { return returned_; }
    std::uint64_t Torn() const { return torn_; }
    std::uint64_t Unaccounted() const { return unaccounted_; }

private:
    std::uint32_t next_ = 0;  // the number the next record should carry
    unsigned skipped_ = 0;
    std::uint64_t returned_ = 0;
    std::uint64_t torn_ = 0;
    std::uint64_t unaccounted_ = 0;
};

}  // namespace test
}  // namespace tqlog

#endif
