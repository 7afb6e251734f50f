// Sinks a test hands to a manager's writer in place of the configured one:
// one that keeps what it was given, one that also fails some writes, and one
// that throws.
#ifndef TQLOG_TESTS_SUPPORT_TEST_SINKS_H
#define TQLOG_TESTS_SUPPORT_TEST_SINKS_H

#include <atomic>
#include <new>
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

// A sink that runs out of memory: its first preparations, every
// throwEvery-th write (that record is not kept) and every other hour check
// throw std::bad_alloc, as an allocation that fails would.
class ThrowingSink : public CountingSink {
public:
    ThrowingSink(int failedPreparations, int throwEvery)
        : failedPreparations_(failedPreparations), throwEvery_(throwEvery) {}
    void Prepare() override {
        if (++preparations_ <= failedPreparations_) throw std::bad_alloc();
    }
    void OnWake() override {
        CountingSink::OnWake();
        if (++wakes_ % 2 == 0) throw std::bad_alloc();
    }
    bool Write(const TQLogData& record) override {
        if (++writes_ % throwEvery_ == 0) throw std::bad_alloc();
        return CountingSink::Write(record);
    }
    int Preparations() const { return preparations_; }

private:
    int failedPreparations_;
    int throwEvery_;
    int preparations_ = 0;
    int wakes_ = 0;
    int writes_ = 0;
};

}  // namespace test
}  // namespace tqlog

#endif
