// Resume points: the number the ring gives each record, the same for every
// reader, and placing a reader at a record by its number, through the
// exported functions.
#include <gtest/gtest.h>

#include <string>

#include "fake_region.h"
#include "reader_handle.h"
#include "reader/reader.h"

namespace tqlog {
namespace {

using test::FakeRegion;

using test::Handle;

// The text of the next record, "" at the end of the data.
std::string Next(ITQLOGReader* reader) {
    TQLogRecord record;
    return getTQLOGReaderRecordOf(reader, &record) == 1 ? std::string(record.text, record.length) : "";
}

std::string Text(int n) {
    // Lengths vary, so that the laps end at varying offsets.
    return "r" + std::to_string(n) + " " + std::string(static_cast<std::size_t>(n * 37 % 150), 'x');
}

TEST(ReaderSequence, EveryReaderGivesARecordTheSameNumberAndFindsItAgainByIt) {
    FakeRegion region(4096);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    Handle first(getTQLOGReaderNew());
    ASSERT_TRUE(first && first->Attach(region.Pid()));
    for (int n = 0; n < 10; ++n) region.Append(Text(n));
    // Numbered from 0 as written; the number is that of the next record.
    EXPECT_EQ(getTQLOGReaderSequenceOf(first.get()), 0u);
    EXPECT_EQ(Next(first.get()), Text(0));
    EXPECT_EQ(getTQLOGReaderSequenceOf(first.get()), 1u);

    // Many laps later a reader attached afresh (a restarted tool) places
    // itself by number, and reads what follows in order.
    for (int n = 10; n < 600; ++n) region.Append(Text(n));
    first->SeekToEnd();
    EXPECT_EQ(getTQLOGReaderSequenceOf(first.get()), 600u);
    Handle later(getTQLOGReaderNew());
    ASSERT_TRUE(later && later->Attach(region.Pid()));
    unsigned lost = 99;
    EXPECT_EQ(seekTQLOGReaderSequenceOf(later.get(), 590, &lost), 0);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(getTQLOGReaderSequenceOf(later.get()), 590u);
    for (int n = 590; n < 600; ++n) EXPECT_EQ(Next(later.get()), Text(n));
    EXPECT_EQ(Next(later.get()), "");
    // The next one to be written is a place too.
    EXPECT_EQ(seekTQLOGReaderSequenceOf(later.get(), 600, &lost), 0);
    region.Append(Text(600));
    EXPECT_EQ(Next(later.get()), Text(600));

    // A number the writer dropped already: at the oldest record kept, with
    // the records in between counted as lost and skipped.
    const unsigned skippedBefore = getTQLOGReaderSkippedOf(later.get());
    ASSERT_EQ(seekTQLOGReaderSequenceOf(later.get(), 100, &lost), 1);
    const unsigned oldest = getTQLOGReaderSequenceOf(later.get());
    EXPECT_GT(oldest, 100u);
    EXPECT_EQ(lost, oldest - 100u);
    EXPECT_EQ(getTQLOGReaderSkippedOf(later.get()) - skippedBefore, lost);
    EXPECT_EQ(Next(later.get()), Text(static_cast<int>(oldest)));

    // One not written yet belongs to another ring: the cursor stays.
    const unsigned at = getTQLOGReaderSequenceOf(later.get());
    EXPECT_EQ(seekTQLOGReaderSequenceOf(later.get(), 5000, &lost), -2);
    EXPECT_EQ(getTQLOGReaderSequenceOf(later.get()), at);

    // Refusals: a null reader, one not attached.
    Handle idle(getTQLOGReaderNew());
    EXPECT_EQ(seekTQLOGReaderSequenceOf(nullptr, 0, &lost), -1);
    EXPECT_EQ(seekTQLOGReaderSequenceOf(idle.get(), 0, nullptr), -1);
    EXPECT_EQ(getTQLOGReaderSequenceOf(nullptr), 0u);
    EXPECT_EQ(getTQLOGReaderSequenceOf(idle.get()), 0u);
}

}  // namespace
}  // namespace tqlog
