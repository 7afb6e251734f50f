// Sinks a test hands to a manager's writer in place of the configured one:
// one that keeps what it was given, and one that also fails some writes.
#ifndef TQLOG_TESTS_SUPPORT_TEST_SINKS_H
#define TQLOG_TESTS_SUPPORT_TEST_SINKS_H

#include <atomic>
#include <string>
#include <vector>

#include "sinks/record_sink.h"

namespace tqlog {
namespace test {

// Keeps the text of every record written, in order, and counts the writer's
// wake-ups. Written by the writer thread only; read once it has ended.
class CountingSink : public RecordSink {
public:
    void OnWake() override { wakeUps_.fetch_add(1); }
    bool Write(const TQLogData& record) override {
        texts_.emplace_back(record.text, static_cast<std::size_t>(record.length));
        return true;
    }
    const std::vector<std::string>& Texts() const { return texts_; }
    int WakeUps() const { return wakeUps_.load(); }

private:
    std::vector<std::string> texts_;
    std::atomic<int> wakeUps_{0};
};

// A counting sink whose every failEvery-th write reports failure (the record
// is still kept: the writer handed it over, and must go on with the next).
class FailingSink : public CountingSink {
public:
    explicit FailingSink(int failEvery) : failEvery_(failEvery) {}
    bool Write(const TQLogData& record) override {
        CountingSink::Write(record);
        return ++writes_ % failEvery_ != 0;
    }

private:
    int failEvery_;
    int writes_ = 0;
};

}  // namespace test
}  // namespace tqlog

#endif
