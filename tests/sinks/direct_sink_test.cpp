// Each sink built on its own, without a manager: the records it is handed,
// the names it is given, and what reaches its destination.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shm/layout.h"
#include "shm/ring_raw_reader.h"
#include "sinks/console_sink.h"
#include "sinks/debug_sink.h"
#include "sinks/file_sink.h"
#include "sinks/module_names.h"
#include "sinks/ring_sink.h"
#include "sinks/sink_fixtures.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::TempDir;

const std::int64_t kStart = test::LocalSeconds(2026, 3, 14, 15, 9, 26);

// Names for ids 0 and 1; every other id has none.
class TwoNames : public ModuleNameSource {
public:
    void NameOf(std::uint8_t moduleId, char (&name)[kModuleNameChars + 1]) const override {
        const char* known = moduleId == 0 ? "Main" : moduleId == 1 ? "Net" : "";
        std::snprintf(name, sizeof(name), "%s", known);
    }
};

TQLogData Record(std::uint8_t module, std::uint8_t level, const char* text, std::int32_t length = -1) {
    TQLogData record{};
    record.moduleId = module;
    record.level = level;
    record.timeSec = static_cast<std::int32_t>(kStart);
    record.timeUsec = 250000;
    std::memcpy(record.text, text, std::strlen(text) + 1);
    record.length = length >= 0 ? length : static_cast<std::int32_t>(std::strlen(text));
    return record;
}

// The lines of three records: two named modules and one without a name.
const char kThreeLines[] = "[INFO  Main] 03-14 15:09:26.250: one\n"
                           "[WARN  Net] 03-14 15:09:26.250: two\n"
                           "[ERROR ] 03-14 15:09:26.250: three\n";

template <class Sink>
void WriteThree(Sink& sink) {
    EXPECT_TRUE(sink.Write(Record(0, 2, "one\n")));
    EXPECT_TRUE(sink.Write(Record(1, 3, "two\n")));
    EXPECT_TRUE(sink.Write(Record(7, 4, "three\n")));
}

TEST(ConsoleSinkAlone, NamesComeFromTheSource) {
    TempDir dir;
    const std::string path = dir.File("console.txt");
    TwoNames names;
    {
        std::FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(stream, nullptr);
        ConsoleSink sink(&names, stream);
        WriteThree(sink);
        // Each line is flushed as it is written.
        EXPECT_EQ(test::ReadFile(path), kThreeLines);
        std::fclose(stream);
    }
    // Without a source every module name is empty.
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    ConsoleSink unnamed(nullptr, stream);
    EXPECT_EQ(unnamed.WriteLine(Record(0, 2, "x")), static_cast<int>(std::strlen("[INFO  ] 03-14 15:09:26.250: x")));
    std::fclose(stream);
    EXPECT_EQ(test::ReadFile(path), "[INFO  ] 03-14 15:09:26.250: x");
}

// The debugger stream is standard error on POSIX: a helper process writes
// through the sink, and its standard error is read from a file.
TQLOG_CHILD_ROLE(debug_sink_alone) {
    if (!args.empty()) return 2;
    TwoNames names;
    DebugSink sink(&names);
    WriteThree(sink);
    return ::testing::Test::HasFailure() ? 3 : 0;
}

TEST(DebugSinkAlone, NamesComeFromTheSource) {
#ifdef _WIN32
    GTEST_SKIP() << "the debugger stream goes to a debugger here";
#else
    TempDir dir;
    test::ChildProcess helper;
    ASSERT_TRUE(helper.StartRole("debug_sink_alone", {}, dir.File("stderr.txt")));
    EXPECT_EQ(helper.Wait(), 0);
    EXPECT_EQ(test::ReadFile(dir.File("stderr.txt")), kThreeLines);
#endif
}

TEST(FileSinkAlone, NamesComeFromTheSource) {
    TempDir dir;
    test::TestClock clock(kStart);
    TwoNames names;
    RollingFileSink sink(&names);
    sink.Configure(dir.File("logs") + "/", "host_004711", 1 << 20);
    sink.Prepare();
    // No line feeds: the stored text is the same where text files store CR LF.
    EXPECT_TRUE(sink.Write(Record(0, 2, "one ")));
    EXPECT_TRUE(sink.Write(Record(1, 3, "two ")));
    EXPECT_EQ(test::ReadFile(dir.File("logs") + "/host_004711" + test::LogFileSuffix(kStart)),
              "[INFO  Main] 03-14 15:09:26.250: one [WARN  Net] 03-14 15:09:26.250: two ");
}

// A ring in plain memory behind a control block of its own.
class RingSinkAlone : public ::testing::Test {
protected:
    static constexpr std::int32_t kRingSize = 4096;

    void SetUp() override {
        bytes_.assign(static_cast<std::size_t>(kHeaderSize + kRingSize), 0);
        control_ = reinterpret_cast<SHMLOGHEAD*>(bytes_.data());
        control_->startTime = kStart;
    }
    unsigned char* Ring() { return bytes_.data() + kHeaderSize; }

    std::vector<unsigned char> bytes_;
    SHMLOGHEAD* control_ = nullptr;
};

TEST_F(RingSinkAlone, RecordsAsReadersExpectThem) {
    RingSink sink;
    sink.Reset(control_, Ring(), kRingSize);
    EXPECT_TRUE(sink.Write(Record(1, 2, "hello")));
    EXPECT_TRUE(sink.Write(Record(0, 2, "")));             // empty: left out
    EXPECT_TRUE(sink.Write(Record(0, 44, "high")));        // kept as FATAL
    test::RingWalk walk = test::WalkRing(Ring(), kRingSize, control_->oldestPos);
    ASSERT_FALSE(walk.damaged);
    ASSERT_EQ(walk.records.size(), 2u);
    EXPECT_EQ(walk.records[0].text, "hello");
    EXPECT_EQ(walk.records[0].moduleId, 1);
    EXPECT_EQ(walk.records[0].timeMs, 250u);
    EXPECT_EQ(walk.records[1].text, "high");
    EXPECT_EQ(walk.records[1].level, 5);
    EXPECT_EQ(control_->writePos, walk.end);
    EXPECT_EQ(sink.Lost(), 0u);
}

bool RefuseBacking(void* /*context*/, std::size_t /*offset*/, std::size_t /*length*/) { return false; }

TEST_F(RingSinkAlone, UnbackedBytesDropTheRecordAndCountIt) {
    RingSink sink;
    sink.Reset(control_, Ring(), kRingSize, RingBacking{&RefuseBacking, nullptr});
    EXPECT_TRUE(sink.Write(Record(0, 2, "one")));
    EXPECT_TRUE(sink.Write(Record(0, 2, "two")));
    EXPECT_EQ(sink.Lost(), 2u);
    EXPECT_EQ(control_->writePos, 0);
    EXPECT_EQ(Ring()[0], 0);
    // Without a control block the sink writes nothing and says so.
    RingSink detached;
    EXPECT_FALSE(detached.Write(Record(0, 2, "x")));
}

}  // namespace
}  // namespace tqlog
