// A follower whose cursor no longer fits the writer's published positions:
// it attached while they were scribbled, or stands on a record that fails
// its checks while the writer goes on. Once the writer has moved on, the
// follower goes to the oldest record kept and reads on; over a ring at rest
// it stays where it is.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_region.h"
#include "reader/reader.h"

namespace tqlog {
namespace {

using test::FakeRegion;

constexpr std::int32_t kRing = 4096;

// The texts of the lines read from the cursor until the end or a refusal;
// *refused tells which.
std::vector<std::string> Poll(CTQLOGReaderImp& reader, bool* refused = nullptr) {
    std::vector<std::string> texts;
    for (int calls = 0; calls < kRing / 8 + 2; ++calls) {
        char line[1024] = {};
        bool ok = reader.ReadLine(line, 1023);
        if (refused != nullptr) *refused = !ok;
        if (!ok || line[0] == 0) break;
        std::string text(line);
        texts.push_back(text.substr(text.find("] ") + 2));
    }
    return texts;
}

struct Scribble {
    const char* what;
    // The positions a follower finds when it attaches, given the true ones.
    std::int32_t (*oldest)(std::int32_t oldest, std::int32_t write);
    std::int32_t (*write)(std::int32_t oldest, std::int32_t write);
    // Where it starts: the oldest record, or the end.
    bool rewind;
};

TEST(ReaderResync, AFollowerAttachedWhileThePositionsWereScribbledReadsWhatIsWrittenAfterwards) {
    const Scribble cases[] = {
        {"both outside the ring, from the end", [](std::int32_t, std::int32_t) { return -1; },
         [](std::int32_t, std::int32_t) { return INT_MAX; }, false},
        {"both outside the ring, from the oldest", [](std::int32_t, std::int32_t) { return INT_MIN; },
         [](std::int32_t, std::int32_t) { return kRing; }, true},
        {"the oldest ahead of the writer in its lap", [](std::int32_t, std::int32_t w) { return w + 1500; },
         [](std::int32_t, std::int32_t w) { return w; }, true},
        {"the oldest inside a record", [](std::int32_t o, std::int32_t) { return o + 3; },
         [](std::int32_t, std::int32_t w) { return w + 800; }, true},
        {"the end inside a record", [](std::int32_t o, std::int32_t) { return o; },
         [](std::int32_t, std::int32_t w) { return w - 5; }, false},
    };
    for (const Scribble& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegion region(kRing);
        ASSERT_TRUE(region.Ok());
        region.AddModule("Main");
        for (int i = 0; i < 20; ++i) region.Append("old " + std::to_string(i));
        SHMLOGHEAD* block = region.Block();
        const std::int32_t oldest = block->oldestPos;
        const std::int32_t write = block->writePos;
        block->oldestPos = c.oldest(oldest, write);
        block->writePos = c.write(oldest, write);

        CTQLOGReaderImp follower;
        ASSERT_TRUE(follower.Attach(region.Pid()));
        c.rewind ? follower.Rewind() : follower.SeekToEnd();
        Poll(follower);

        block->oldestPos = oldest;
        block->writePos = write;
        for (int i = 0; i < 100; ++i) region.Append("new " + std::to_string(i));
        std::vector<std::string> texts;
        for (int poll = 0; poll < 3; ++poll) {
            std::vector<std::string> more = Poll(follower);
            texts.insert(texts.end(), more.begin(), more.end());
        }
        // Every new record once, in order, behind whatever older ones the
        // follower went back to.
        std::vector<std::string> fresh;
        for (const std::string& text : texts) {
            if (text.compare(0, 4, "new ") == 0) fresh.push_back(text);
        }
        ASSERT_EQ(fresh.size(), 100u);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(fresh[static_cast<std::size_t>(i)], "new " + std::to_string(i));
        ASSERT_GE(texts.size(), 100u);
        EXPECT_EQ(texts[texts.size() - 100], "new 0");
        EXPECT_EQ(follower.Skipped(), 0u);
    }
}

TEST(ReaderResync, ADamagedRecordIsLeftOnceTheWriterMovesOnAndReadAgainOnlyOnce) {
    FakeRegion region(kRing);
    ASSERT_TRUE(region.Ok());
    region.AddModule("Main");
    region.Append("first");
    std::int32_t second = region.Writer().WritePos();
    region.Append("second");
    region.Append("third");
    region.Ring()[second + 2] = 6;  // a level that does not exist

    CTQLOGReaderImp follower;
    ASSERT_TRUE(follower.Attach(region.Pid()));
    follower.Rewind();
    bool refused = false;
    EXPECT_EQ(Poll(follower, &refused), std::vector<std::string>{"first"});
    EXPECT_TRUE(refused);
    // A ring at rest: the damaged record stops the follower for good.
    EXPECT_TRUE(Poll(follower, &refused).empty());
    EXPECT_TRUE(refused);

    // The writer moves on: the follower goes back to the oldest record,
    // which leads it to the damage again; and there it stays, however much
    // more the writer writes, until the cursor is moved.
    region.Append("fourth");
    EXPECT_EQ(Poll(follower, &refused), std::vector<std::string>{"first"});
    EXPECT_TRUE(refused);
    region.Append("fifth");
    EXPECT_TRUE(Poll(follower, &refused).empty());
    EXPECT_TRUE(refused);
    follower.SeekToEnd();
    region.Append("sixth");
    EXPECT_EQ(Poll(follower, &refused), std::vector<std::string>{"sixth"});
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace tqlog
