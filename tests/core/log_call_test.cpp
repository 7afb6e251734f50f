// The records Log builds, taken from the queue of a manager that queues
// them with no writer to take them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/manager_fixture.h"
#include "platform/process.h"

namespace tqlog {
namespace {

using test::TempDir;

// Tests log first and take afterwards: records wait in the queue, and Next hands them back oldest
// first, so takes must follow the order of the Log calls.
class LogRecord : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = test::MakeManager(dir_, "[global]\ndefault_appender=2\n");
        // Must come before the first Log call, since only records logged after the switch stay in
        // the queue for Next.
        ManagerTestPeer::QueueWithoutWriter(*manager_);
        plain_ = manager_->RegisterModule("plain", 0, 0);
        prefixed_ = manager_->RegisterModule("prefixed", 0, TQLOG_FLAG_FILELINE);
    }

    // Gives the caller its own copy of the oldest record, or null once the queue is empty, which
    // is why tests assert the pointer before reading it.
    std::unique_ptr<TQLogData> Next() { return ManagerTestPeer::PopQueued(*manager_); }

    // Declared before the manager so that it is destroyed after it, and the directory outlives its
    // user.
    TempDir dir_;
    std::unique_ptr<CTQLOGManagerImp> manager_;
    unsigned char plain_ = 0;
    unsigned char prefixed_ = 0;
};

// 255 characters fit whole. With 256, the text is cut to 253 and "\r\n" fills the last two places,
// so the length is 255 again and the terminator sits at index 255.
TEST_F(LogRecord, MessageLengthsAroundTheTextCapacity) {
    const std::string exact(255, 'a');
    const std::string over = std::string(253, 'b') + "xyz";
    ASSERT_TRUE(manager_->Log(plain_, 2, "f.cpp", 1, "%s", exact.c_str()));
    ASSERT_TRUE(manager_->Log(plain_, 2, "f.cpp", 1, "%s", over.c_str()));
    auto fits = Next();
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->length, 255);
    EXPECT_EQ(std::string(fits->text), exact);
    auto cut = Next();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->length, 255);
    EXPECT_EQ(std::string(cut->text), std::string(253, 'b') + "\r\n");
    EXPECT_EQ(cut->text[255], '\0');
}

// The prefix "(a.cpp):10 \r\n" takes 13 characters, so "hello" ends at 18. A long message shares
// the same 255: 13 for the prefix, 240 of the message and 2 for the line break.
TEST_F(LogRecord, FileAndLinePrefixStartsTheText) {
    ASSERT_TRUE(manager_->Log(prefixed_, 2, "a.cpp", 10, "hello"));
    auto record = Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(std::string(record->text), "(a.cpp):10 \r\nhello");
    EXPECT_EQ(record->length, 18);

    ASSERT_TRUE(manager_->Log(prefixed_, 2, "a.cpp", 10, "%s", std::string(300, 'm').c_str()));
    record = Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->length, 255);
    EXPECT_EQ(std::string(record->text), "(a.cpp):10 \r\n" + std::string(240, 'm') + "\r\n");
}

// The name has 308 characters, more than a whole record holds. Its front gives way to "..." so
// that the file's end, the line number and the message survive.
TEST_F(LogRecord, OverlongFileNameKeepsItsTailAndTheMessage) {
    std::string file = std::string(300, 'd') + "/end.cpp";
    ASSERT_TRUE(manager_->Log(prefixed_, 2, file.c_str(), 7, "msg"));
    auto record = Next();
    ASSERT_TRUE(record);
    std::string text = record->text;
    EXPECT_EQ(text.rfind("(...", 0), 0u) << text;
    EXPECT_NE(text.find("d/end.cpp):7 \r\nmsg"), std::string::npos) << text;
    EXPECT_LE(record->length, 255);
    EXPECT_EQ(static_cast<std::size_t>(record->length), text.size());
}

TEST_F(LogRecord, BadArgumentsGiveWholeRecords) {
    ASSERT_TRUE(manager_->Log(prefixed_, 2, nullptr, 3, "x"));
    // A null format is still accepted and queues an empty record, so it has to be taken before the
    // next one.
    ASSERT_TRUE(manager_->Log(plain_, 2, "f", 1, nullptr));
    ASSERT_TRUE(manager_->Log(plain_, 2, "f", 1, "50%% %c!", 0));  // formats a NUL
    auto nullFile = Next();
    ASSERT_TRUE(nullFile);
    EXPECT_EQ(std::string(nullFile->text), "():3 \r\nx");
    auto nullFormat = Next();
    ASSERT_TRUE(nullFormat);
    EXPECT_EQ(nullFormat->length, 0);
    auto nul = Next();
    ASSERT_TRUE(nul);
    EXPECT_EQ(std::string(nul->text), "50% ");
    EXPECT_EQ(nul->length, 4);  // the length stops at the text's end
}

// A NUL formatted just before the cut ends the text; one that the cut's line
// break overwrites does not.
TEST_F(LogRecord, FormattedNulNearTheCut) {
    const struct {
        std::size_t before;
        int length;
    } rows[] = {{252, 252}, {253, 255}, {254, 255}};
    for (const auto& row : rows) {
        const std::string head(row.before, 'n');
        // The ten digits make every row too long, 263 characters for the first. The cut writes its
        // line break at indexes 253 and 254, so a NUL at 252 survives and ends the text there.
        ASSERT_TRUE(manager_->Log(plain_, 2, "f", 1, "%s%c%s", head.c_str(), 0, "0123456789"));
        auto record = Next();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->length, row.length) << row.before;
        EXPECT_EQ(std::strlen(record->text), static_cast<std::size_t>(row.length)) << row.before;
    }
}

TEST_F(LogRecord, LevelTimeAndThreadIdFields) {
    ASSERT_TRUE(manager_->Log(plain_, 300, "f", 1, "high"));
    ASSERT_TRUE(manager_->SetModuleThreadId(plain_, 1));
    ASSERT_TRUE(manager_->Log(plain_, 2, "f", 1, "with thread"));
    // Level 2 passes this module's threshold and level 1 does not.
    EXPECT_FALSE(manager_->Log(plain_, 1, "f", 1, "filtered"));
    auto high = Next();
    ASSERT_TRUE(high);
    EXPECT_EQ(high->level, 44);  // 300 & 0xFF
    EXPECT_EQ(high->threadId, 0u);
    EXPECT_GT(high->timeSec, 0);
    EXPECT_GE(high->timeUsec, 0);
    EXPECT_LT(high->timeUsec, 1000000);
    auto threaded = Next();
    ASSERT_TRUE(threaded);
    EXPECT_EQ(threaded->threadId, platform::CurrentThreadId());
    EXPECT_EQ(Next(), nullptr);  // the filtered call built nothing
}

}  // namespace
}  // namespace tqlog
