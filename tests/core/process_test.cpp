// The manager singleton and its control block, seen from a second process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/manager.h"
#include "shm/layout.h"
#include "platform/process.h"
#include "platform/shared_mapping.h"
#include "support/child_process.h"
#include "support/test_files.h"
#include "util/process_id.h"

namespace tqlog {
namespace {

using test::ChildProcess;
using test::TempDir;


// args: ini path
TQLOG_CHILD_ROLE(singleton_rules) {
    // The path has to be set before the first call that creates the manager, because the
    // configuration is read for that one instance.
    SetConfigPathForTesting(args.at(0));
    // While no instance exists, a null or a different version is refused and creates nothing, so
    // the threads below still race to create the first one.
    CHILD_CHECK(getTQLogInstV2(nullptr) == nullptr);
    CHILD_CHECK(getTQLogInstV2("1.0.1") == nullptr);
    // Both threads may be the first to ask, one through each entry point, and must end up with the
    // same instance.
    std::atomic<ITQLOGManager*> fromThreads[2] = {{nullptr}, {nullptr}};
    std::thread first([&] { fromThreads[0] = getTQLogInstV2("1.0.0"); });
    std::thread second([&] { fromThreads[1] = getTQLogInst(); });
    first.join();
    second.join();
    ITQLOGManager* manager = fromThreads[0].load();
    CHILD_CHECK(manager != nullptr);
    CHILD_CHECK(fromThreads[1].load() == manager);
    // Once the manager exists, another version string gets it as well. Null is refused before and
    // after.
    CHILD_CHECK(getTQLogInstV2("1.0.1") == manager);
    CHILD_CHECK(getTQLogInstV2(nullptr) == nullptr);
    CHILD_CHECK(manager->GetModuleId("Main") == 0);
    // The macro returns 1 for a record that was logged and 0 for one that was not. Under the
    // default threshold 2, level 1 is dropped and level 2 passes; module 77 is not registered.
    CHILD_CHECK(CLOG_FORMAT(0, 1, "filtered %d", 1) == 0);
    CHILD_CHECK(CLOG_FORMAT(0, 2, "passes %d", 2) == 1);
    CHILD_CHECK(CLOG_FORMAT(77, 2, "no such module") == 0);
    manager->Shutdown();
    // A repeated Shutdown must do no harm. The child reaches its exit code 0 only if this call
    // returns.
    manager->Shutdown();
    return 0;
}

// Runs in a child because the instance belongs to the whole process: the rules for the time before
// it exists can be checked only where nothing has created it yet.
TEST(Singleton, VersionRulesAndOneInstanceAcrossThreads) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), "[global]\ndefault_appender=2\n");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("singleton_rules", {dir.File("TQLogConf.ini")},
                                dir.File("child.log")));
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
}

// args: ini path, ready file. Registers "net" and waits until another process
// lowers its threshold so that DEBUG passes.
TQLOG_CHILD_ROLE(module_host) {
    SetConfigPathForTesting(args.at(0));
    ITQLOGManager* manager = getTQLogInst();
    CHILD_CHECK(manager != nullptr);
    unsigned char net = manager->RegisterModule("net", 0, 0);
    CHILD_CHECK(net == 1);
    CHILD_CHECK(!manager->IsLevelEnabled(net, 1));
    // Written only after the registration, so a parent that sees the file also finds "net" in the
    // block.
    test::WriteFile(args.at(1), "ready\n");
    // Polls for about 30 seconds (3000 times 10 ms). Nothing in this process changes the
    // threshold, so exit code 0 means that IsLevelEnabled saw the byte the parent wrote, and 2
    // means that it never did.
    for (int i = 0; i < 3000; ++i) {
        if (manager->IsLevelEnabled(net, 1)) return 0;
        test::SleepMs(10);
    }
    return 2;
}

TEST(ControlBlock, SecondProcessReadsTheBlockAndSteersTheLevel) {
    TempDir dir;
    test::WriteFile(dir.File("TQLogConf.ini"), "[global]\ndefault_appender=1\n");
    ChildProcess child;
    ASSERT_TRUE(child.StartRole("module_host", {dir.File("TQLogConf.ini"), dir.File("ready")},
                                dir.File("child.log")));
    ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"))
        << test::ReadFile(dir.File("child.log"));

    // The region's name ends in the id of the process that owns it, which is how another process
    // finds it.
    std::string name = "Global\\tqlogbuffer" + FormatProcessId(static_cast<int>(child.Pid()));
    platform::SharedMapping mapping;
    ASSERT_TRUE(mapping.Open(name.c_str())) << name;
    // Maps just the region magic and the header, which is enough for the module table; the block
    // starts behind those 4 bytes.
    auto* view = static_cast<unsigned char*>(mapping.Map(4 + kHeaderSize));
    ASSERT_NE(view, nullptr);
    std::uint32_t regionMagic;
    std::memcpy(&regionMagic, view, 4);
    EXPECT_EQ(regionMagic, 0x12345678u);
    auto* control = reinterpret_cast<SHMLOGHEAD*>(view + 4);
    EXPECT_EQ(control->magic, 0xF0890786u);
    EXPECT_EQ(control->headerSize, 3608);
    EXPECT_EQ(control->ringSize, 0);
    EXPECT_EQ(control->moduleCount, 2);
    EXPECT_STREQ(control->modules[0].name, "Main");
    EXPECT_STREQ(control->modules[1].name, "net");
    // The threshold "net" got at registration, which the store below lowers to 1.
    EXPECT_EQ(control->modules[1].level, 2);

    // The child reads this byte at the same time, so the store is atomic. Relaxed order is enough,
    // since no other data goes with it.
    __atomic_store_n(&control->modules[1].level, static_cast<unsigned char>(1), __ATOMIC_RELAXED);
    EXPECT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
}

}  // namespace
}  // namespace tqlog

namespace tqlog {
namespace {

// args: ini path, ready file, go file. Creates the manager, then ends
// normally once told to.
TQLOG_CHILD_ROLE(exiting_host) {
    SetConfigPathForTesting(args.at(0));
    CHILD_CHECK(getTQLogInst() != nullptr);
    test::WriteFile(args.at(1), "ready\n");
    // Keeps the region alive until the parent has opened it or chosen not to. The role ends
    // without calling Shutdown, so the name has to go through the normal end of the process.
    for (int i = 0; i < 3000 && !test::FileExists(args.at(2)); ++i) test::SleepMs(10);
    return 0;
}

// A host that ends normally takes its region's name along, as on Windows,
// unless another process still holds the region; then the last holder does.
TEST(ControlBlock, NameGoesWithTheLastHolderWhenTheHostEndsNormally) {
    // The test looks for the region as a file under /dev/shm, which Windows doesn't have.
    if (platform::PathSeparator() == '\\') GTEST_SKIP() << "the kernel removes mappings on Windows";
    for (bool readerHolds : {false, true}) {
        TempDir dir;
        test::WriteFile(dir.File("TQLogConf.ini"), "[global]\ndefault_appender=1\n");
        ChildProcess child;
        ASSERT_TRUE(child.StartRole("exiting_host",
                                    {dir.File("TQLogConf.ini"), dir.File("ready"), dir.File("go")},
                                    dir.File("child.log")));
        ASSERT_TRUE(test::WaitForFileContent(dir.File("ready"), "ready"));
        std::string pid = FormatProcessId(static_cast<int>(child.Pid()));
        // The backslash of the mapping's name becomes a dot in the file name.
        std::string object = "/dev/shm/Global.tqlogbuffer" + pid;
        platform::SharedMapping reader;
        if (readerHolds) {
            // Has to happen before the go file is written: a reader that came after the host's end
            // would no longer find the name.
            ASSERT_TRUE(reader.Open(("Global\\tqlogbuffer" + pid).c_str()));
        }
        test::WriteFile(dir.File("go"), "go\n");
        ASSERT_EQ(child.Wait(), 0) << test::ReadFile(dir.File("child.log"));
        // With no reader the host was the last holder and the name is gone; with one it must still
        // be there.
        EXPECT_EQ(test::FileExists(object), readerHolds) << object;
        // Drops the last hold, and the name with it. In the round without a reader the mapping was
        // never opened and closing it changes nothing.
        reader.Close();
        EXPECT_FALSE(test::FileExists(object)) << object;
    }
}

}  // namespace
}  // namespace tqlog
