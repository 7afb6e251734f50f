/*
 * Drives a manager through its module calls and checks both what they return and what they leave
 * in the shared control block. Apart from the last test, which fills a block by hand, the tests
 * build managers from an ini text in a temporary directory. Module ids are indexes into the
 * block's modules array. A working manager holds "Main" at id 0 from the start, so the first
 * module a test registers gets id 1. A refused registration also returns 0, while a failed lookup
 * returns TQLOG_NO_MODULE.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/manager_fixture.h"
#include "core/module_table.h"
#include "shm/layout.h"

namespace tqlog {
namespace {

using test::MakeManager;
using test::TempDir;

// Sets no log level, so modules registered under it start with the built-in threshold 2, which the
// level tests below rely on.
const char kConsoleIni[] = "[global]\ndefault_appender=1\n";

TEST(ControlBlock, FreshBlockOfATextSinkHoldsOnlyTheModuleTable) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    const SHMLOGHEAD* control = manager->ControlBlock();
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->magic, SHMLOGHEAD_MAGIC);
    EXPECT_EQ(control->headerSize, 3608);
    EXPECT_EQ(control->ringSize, 0);
    EXPECT_EQ(control->oldestPos, 0);
    EXPECT_EQ(control->writePos, 0);
    EXPECT_EQ(control->defaultFileLine, 0);
    EXPECT_EQ(control->defaultThreadId, 1);
    EXPECT_EQ(control->moduleCount, 1);  // "Main"
    EXPECT_STREQ(control->modules[0].name, "Main");
    EXPECT_EQ(*DropSequenceOf(control), 0u);
    EXPECT_EQ(control->reserved2, 0);
    EXPECT_EQ(manager->GetModuleId("Main"), 0);
}

TEST(ControlBlock, RingSinkBlockAnnouncesTheRingBehindIt) {
    TempDir dir;
    auto manager = MakeManager(dir, "[global]\ndefault_appender=0\n");
    ASSERT_NE(manager->ControlBlock(), nullptr);
    // Header and ring share the 20 MiB: 20971520 - 3608 leaves 20967912 bytes for the ring.
    EXPECT_EQ(manager->ControlBlock()->ringSize, 20 * 1048576 - 3608);
    // The region magic sits in the 4 bytes in front of the data.
    const auto* data = reinterpret_cast<const unsigned char*>(manager->ControlBlock());
    // Copied out with memcpy, since the bytes in front of the block are not part of any SHMLOGHEAD
    // member.
    std::uint32_t regionMagic;
    std::memcpy(&regionMagic, data - 4, 4);
    EXPECT_EQ(regionMagic, 0x12345678u);
}

TEST(ModuleTable, NamesAreCutToNineCharactersAndRegisteredOnce) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    unsigned char id = manager->RegisterModule("Networking1", 0, TQLOG_FLAG_THREADID);
    EXPECT_EQ(id, 1);
    EXPECT_STREQ(manager->ControlBlock()->modules[id].name, "Networkin");
    // Only registration cuts the name. The lookup compares the full eleven characters with the
    // stored nine and finds nothing, so callers must pass the cut name or keep the id.
    EXPECT_EQ(manager->GetModuleId("Networking1"), TQLOG_NO_MODULE);
    EXPECT_EQ(manager->GetModuleId("Networkin"), id);
    // Same key, other flags: same id, flags unchanged.
    EXPECT_EQ(manager->RegisterModule("Networking2", 0, TQLOG_FLAG_FILELINE), id);
    // The first registration passed only the thread id flag, so file/line stays 0 and thread id
    // stays 1 although the second call asked for file/line.
    EXPECT_EQ(manager->GetModuleFileLine(id), 0);
    EXPECT_EQ(manager->GetModuleThreadId(id), 1);
    // Null and empty names fall back to id 0, the id of "Main", and add no entry: the count below
    // stays at "Main" plus one module.
    EXPECT_EQ(manager->RegisterModule(nullptr, 0, 0), 0);
    EXPECT_EQ(manager->RegisterModule("", 0, 0), 0);
    EXPECT_EQ(manager->GetModuleId(nullptr), TQLOG_NO_MODULE);
    EXPECT_EQ(manager->GetModuleId(""), TQLOG_NO_MODULE);
    EXPECT_EQ(manager->ControlBlock()->moduleCount, 2);
}

TEST(ModuleTable, ThresholdsComeFromTheLoglevelSection) {
    TempDir dir;
    auto manager = MakeManager(
        dir, "[global]\ndefault_appender=1\ndefault_loglevel=1\n[loglevel]\nNet=4\nbig=260\nbad=x\n");
    // Module names are case-sensitive but ini keys are not: "Net" and "NET" become two entries
    // that both take the threshold 4 from the one key.
    unsigned char net = manager->RegisterModule("Net", 0, 0);
    unsigned char upper = manager->RegisterModule("NET", 0, 0);  // another module, same key
    unsigned char big = manager->RegisterModule("big", 0, 0);
    unsigned char bad = manager->RegisterModule("bad", 0, 0);
    unsigned char none = manager->RegisterModule("none", 0, 0);
    EXPECT_NE(net, upper);
    // Value 260 keeps only its low byte, 260 - 256 = 4. The unparsable "x" and the module without
    // a key both fall back to default_loglevel, here 1.
    for (int level = 0; level <= 5; ++level) {
        EXPECT_EQ(manager->IsLevelEnabled(net, level), level >= 4) << level;
        EXPECT_EQ(manager->IsLevelEnabled(upper, level), level >= 4) << level;
        EXPECT_EQ(manager->IsLevelEnabled(big, level), level >= 4) << level;  // 260 & 0xFF
        EXPECT_EQ(manager->IsLevelEnabled(bad, level), level >= 1) << level;
        EXPECT_EQ(manager->IsLevelEnabled(none, level), level >= 1) << level;
    }
}

TEST(ModuleTable, LevelFilterAndFlagSetters) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    unsigned char id = manager->RegisterModule("io", 0, 0);
    EXPECT_TRUE(manager->IsLevelEnabled(id, 2));
    EXPECT_FALSE(manager->IsLevelEnabled(id, 1));
    // Levels are compared as signed numbers. Taken as unsigned, -1 would be huge and pass every
    // threshold, even the 0 set below.
    EXPECT_FALSE(manager->IsLevelEnabled(id, -1));
    EXPECT_TRUE(manager->IsLevelEnabled(id, 300));
    ASSERT_TRUE(manager->SetModuleLevel(id, 0));
    EXPECT_TRUE(manager->IsLevelEnabled(id, 0));
    EXPECT_FALSE(manager->IsLevelEnabled(id, -1));
    // A threshold above the highest level used here, 5, silences the module without touching its
    // enabled flag.
    ASSERT_TRUE(manager->SetModuleLevel(id, 6));
    for (int level = 0; level <= 5; ++level) EXPECT_FALSE(manager->IsLevelEnabled(id, level));
    ASSERT_TRUE(manager->SetModuleLevel(id, 2));
    // The enabled flag is checked besides the threshold: level 5 would pass threshold 2 but is
    // held back while the flag is 0.
    ASSERT_TRUE(manager->SetModuleEnabled(id, 0));
    EXPECT_FALSE(manager->IsLevelEnabled(id, 5));
    // Any nonzero value enables, and it is stored as given rather than reduced to 1. The file/line
    // and thread id flags below keep their values too.
    ASSERT_TRUE(manager->SetModuleEnabled(id, 7));
    EXPECT_EQ(manager->GetModuleEnabled(id), 7);
    EXPECT_TRUE(manager->IsLevelEnabled(id, 5));
    ASSERT_TRUE(manager->SetModuleFileLine(id, 3));
    ASSERT_TRUE(manager->SetModuleThreadId(id, 9));
    EXPECT_EQ(manager->GetModuleFileLine(id), 3);
    EXPECT_EQ(manager->GetModuleThreadId(id), 9);
}

TEST(ModuleTable, InvalidIdsTouchNothing) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    // With only "Main" registered, 1 is the first id past the end and 255 the largest an unsigned
    // char can hold.
    for (unsigned char id : {static_cast<unsigned char>(1), static_cast<unsigned char>(255)}) {
        EXPECT_FALSE(manager->IsLevelEnabled(id, 5));
        EXPECT_FALSE(manager->SetModuleEnabled(id, 1));
        EXPECT_FALSE(manager->SetModuleLevel(id, 1));
        EXPECT_FALSE(manager->SetModuleFileLine(id, 1));
        EXPECT_FALSE(manager->SetModuleThreadId(id, 1));
        // The getters return 0 for an unknown id, which a caller can't tell from a flag that is
        // off.
        EXPECT_EQ(manager->GetModuleEnabled(id), 0);
        EXPECT_EQ(manager->GetModuleFileLine(id), 0);
        EXPECT_EQ(manager->GetModuleThreadId(id), 0);
        EXPECT_FALSE(manager->Log(id, 5, "f", 1, "x"));
    }
    // The refused SetModuleLevel(1, 1) would have left a 1 in this free entry.
    EXPECT_EQ(manager->ControlBlock()->modules[1].level, 0);
}

TEST(ModuleTable, FullTableRefusesEveryNameButKeepsLookups) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    // Ids 1 to 254 join "Main" at 0, which makes the 255 entries of a full table. The names stay
    // under nine characters, so cutting can't make two of them equal.
    for (int i = 1; i < 255; ++i) {
        ASSERT_EQ(manager->RegisterModule(("m" + std::to_string(i)).c_str(), 0, 0), i);
    }
    EXPECT_EQ(manager->ControlBlock()->moduleCount, 255);
    EXPECT_EQ(manager->RegisterModule("one-more", 0, 0), 0);
    // The check for a full table comes before the search for an existing name, so registering
    // again no longer returns the known id. GetModuleId still does.
    EXPECT_EQ(manager->RegisterModule("m7", 0, 0), 0);  // even a registered name
    EXPECT_EQ(manager->GetModuleId("m7"), 7);
    EXPECT_EQ(manager->ControlBlock()->moduleCount, 255);
}

TEST(ModuleTable, OverwrittenSharedCountNeverWidensTheBounds) {
    TempDir dir;
    auto manager = MakeManager(dir, kConsoleIni);
    // Another process may write any byte of the block: the manager keeps its
    // own count.
    manager->ControlBlock()->moduleCount = 200;
    // Id 100 lies below the forged 200 but above the manager's own count of 1, so it is refused.
    EXPECT_FALSE(manager->SetModuleLevel(100, 1));
    EXPECT_FALSE(manager->IsLevelEnabled(100, 5));
    // The new id comes from the private count, and registering writes that count back to the
    // block, replacing the 200 with 2.
    EXPECT_EQ(manager->RegisterModule("next", 0, 0), 1);
    EXPECT_EQ(manager->ControlBlock()->moduleCount, 2);
}

TEST(InertManager, AppenderTypeOutsideTheSinksLogsNothing) {
    for (const char* ini : {"[global]\ndefault_appender=7\n", "[global]\ndefault_appender=-1\n"}) {
        TempDir dir;
        auto manager = MakeManager(dir, ini);
        // No block exists here, so the calls below have to answer without reading one. Even id 0
        // is invalid, as "Main" was never registered.
        EXPECT_EQ(manager->ControlBlock(), nullptr) << ini;
        EXPECT_EQ(manager->GetModuleId("Main"), TQLOG_NO_MODULE);
        EXPECT_EQ(manager->RegisterModule("net", 0, 0), 0);
        EXPECT_FALSE(manager->Log(0, 5, "f", 1, "x"));
        EXPECT_FALSE(manager->IsLevelEnabled(0, 5));
        EXPECT_FALSE(manager->SetModuleLevel(0, 1));
        EXPECT_EQ(manager->GetModuleEnabled(0), 0);
        // The directory limit doesn't depend on a sink and is still accepted.
        EXPECT_TRUE(manager->SetMaxDirSize(1));
        manager->Shutdown();
    }
}

// The name sinks show for a record, read from an entry that any process
// can overwrite.
TEST(ModuleNames, ReadFromAnUntrustedEntry) {
    SHMLOGHEAD control{};
    // Five bytes take the terminator along, as do the ten for the nine-character name below. The
    // count in this block stays 0, so the reads show that ReadModuleName doesn't consult it.
    std::memcpy(control.modules[0].name, "Main", 5);
    std::memcpy(control.modules[1].name, "ABCDEFGHI", 10);
    // Another process filled the whole field, without a terminator.
    std::memset(control.modules[2].name, 'Z', sizeof(control.modules[2].name));
    // An 'L' in the result would show that the read ran on into the level.
    control.modules[2].level = 'L';
    char name[kModuleNameChars + 1];
    ReadModuleName(&control, 0, name);
    EXPECT_STREQ(name, "Main");
    ReadModuleName(&control, 1, name);
    EXPECT_STREQ(name, "ABCDEFGHI");
    ReadModuleName(&control, 2, name);
    EXPECT_STREQ(name, "ZZZZZZZZZ");
    // The buffer still holds the Zs of the previous read, so an empty result proves that it is
    // written even when there is no name to return. The same goes for an id out of range and a
    // null block.
    ReadModuleName(&control, 3, name);
    EXPECT_STREQ(name, "");
    ReadModuleName(&control, 255, name);
    EXPECT_STREQ(name, "");
    ReadModuleName(nullptr, 0, name);
    EXPECT_STREQ(name, "");
}

}  // namespace
}  // namespace tqlog
