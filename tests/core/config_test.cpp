/*
 * Checks how INI text turns into the manager's settings, from absent keys and odd spellings to
 * sizes that would overflow. A typical test puts one text into a fresh temporary directory, builds
 * a manager on it and compares the getters with a table of expected values. The tests of value
 * syntax and of the access group call the parsing functions directly, because they also need to
 * know whether a value was accepted. The last test runs the manager's construction on a second
 * thread, so that a blocked start can be noticed and released.
 */
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <SimpleIni.h>

#include "core/config_schema.h"
#include "core/manager_fixture.h"
#include "platform/process.h"
#include "util/paths.h"

namespace tqlog {
namespace {

using test::MakeManager;
using test::TempDir;

// The effective user's own folder on POSIX (its name is checked with the
// file sink).
bool IsDefaultLogDir(const std::string& dir) {
    // On POSIX exactly one non-empty folder name must follow the parent. The size check demands at
    // least one character plus the final slash, and the first slash after the parent must be the
    // last character: /var/tmp/tqlogdir/x/ passes, /var/tmp/tqlogdir/ and /var/tmp/tqlogdir/x/y/
    // do not.
    if (platform::PathSeparator() == '\\') return dir == "c:\\tqlogdir\\";
    const std::string parent = "/var/tmp/tqlogdir/";
    return dir.size() > parent.size() + 1 && dir.compare(0, parent.size(), parent) == 0 &&
           dir.back() == '/' && dir.find('/', parent.size()) == dir.size() - 1;
}

TEST(Config, MissingFileKeepsEveryDefault) {
    TempDir dir;
    auto manager = MakeManager(dir, nullptr, false);
    EXPECT_EQ(manager->AppenderType(), 0);
    EXPECT_FALSE(manager->AsyncMode());
    EXPECT_EQ(manager->DefaultLogLevel(), 2);
    EXPECT_TRUE(IsDefaultLogDir(manager->LogDirectory())) << manager->LogDirectory();
    EXPECT_EQ(manager->BufferMaxSize(), 20 * 1048576);
    EXPECT_EQ(manager->LogfileMaxSize(), 50 * 1048576);
    EXPECT_EQ(manager->MaxDirSize(), 500 * 1048576);
    EXPECT_EQ(manager->MaxFileHistory(), 7);
    EXPECT_FALSE(manager->DefaultFileLine());
    EXPECT_TRUE(manager->DefaultThreadId());
}

struct IntCase {
    const char* ini;
    int appender;
};

// A number counts only when the whole value parses: 3x gives the default 0, not 3. Numbers such as
// 5 and -1 come through unchanged, so code that uses the appender type cannot assume it names a
// known sink.
TEST(Config, AppenderTypeValueSyntax) {
    const IntCase cases[] = {
        {"[global]\ndefault_appender=3\n", 3},
        {"[GLOBAL]\nDefault_Appender=3\n", 3},
        {"[global]\ndefault_appender=0x3\n", 3},
        {"[global]\ndefault_appender=3x\n", 0},
        {"[global]\ndefault_appender=\n", 0},
        {"[global]\ndefault_appender=5\n", 5},
        {"[global]\ndefault_appender=-1\n", -1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        EXPECT_EQ(MakeManager(dir, c.ini, false)->AppenderType(), c.appender) << c.ini;
    }
}

// An unrecognised or empty value falls back to false here, which looks the same as a plain "off".
// ValueSyntaxIsTheIniReaders tells the two apart.
TEST(Config, AsyncModeBooleanSyntax) {
    const struct {
        const char* value;
        bool async;
    } cases[] = {{"yes", true}, {"True", true}, {"on", true}, {"1", true},
                 {"off", false}, {"no", false}, {"maybe", false}, {"", false}};
    for (const auto& c : cases) {
        TempDir dir;
        std::string ini = std::string("[global]\nasyncmode=") + c.value + "\n";
        EXPECT_EQ(MakeManager(dir, ini.c_str(), false)->AsyncMode(), c.async) << c.value;
    }
}

// The key in [exeappender] is the running program's own name, hence GetExeName() in the first
// text. The second text names a different program, so its 0 is ignored and the default 3 stays.
TEST(Config, ExecutableSpecificAppenderOverridesTheDefault) {
    TempDir dir;
    std::string ini = "[global]\ndefault_appender=3\n[exeappender]\n" + GetExeName() + "=1\n";
    EXPECT_EQ(MakeManager(dir, ini.c_str(), false)->AppenderType(), 1);
    TempDir other;
    EXPECT_EQ(MakeManager(other, "[global]\ndefault_appender=3\n[exeappender]\nhost=0\n", false)
                  ->AppenderType(),
              3);
}

// An empty value must stay empty, since adding a separator would turn it into the root directory
// on POSIX. A path that already ends in a separator gets no second one.
TEST(Config, LogDirectoryGetsATrailingSeparatorUnlessEmpty) {
    // Both separate on POSIX too, where a backslash is turned into a slash.
    const bool posix = platform::PathSeparator() == '/';
    const struct {
        const char* value;
        std::string expected;
    } cases[] = {
        {"d:\\logs", posix ? "d:/logs/" : "d:\\logs\\"},
        {"d:/logs/", "d:/logs/"},
        {"d:\\logs\\", posix ? "d:/logs/" : "d:\\logs\\"},
        {"/srv/app\\win\\", posix ? "/srv/app/win/" : "/srv/app\\win\\"},
        {"", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::string ini = std::string("[appender]\nlogdir=") + c.value + "\n";
        EXPECT_EQ(MakeManager(dir, ini.c_str(), false)->LogDirectory(), c.expected) << c.value;
    }
}

// The file gives megabytes, the getters give bytes. The buffer accepts up to 1000; 1001 is not
// clamped to that limit but yields 100 MB. For the log file, 2047 MB is 2146435072 bytes and still
// fits an int, while 2048 MB would be one byte more than INT_MAX. Zero is kept for the log file
// size although it is replaced for the buffer.
TEST(Config, SizesAreConvertedToBytesWithoutWrapping) {
    const struct {
        const char* ini;
        int buffer;
        int logfile;
        int dir;
    } cases[] = {
        {"[appender]\nbuffer_max_size=1000\n", 1000 * 1048576, 50 * 1048576, 500 * 1048576},
        {"[appender]\nbuffer_max_size=1001\n", 100 * 1048576, 50 * 1048576, 500 * 1048576},
        // No room for a ring behind the control block: the default ring.
        {"[appender]\nbuffer_max_size=0\n", 20 * 1048576, 50 * 1048576, 500 * 1048576},
        {"[appender]\nbuffer_max_size=-4\n", 20 * 1048576, 50 * 1048576, 500 * 1048576},
        // 4096 MB and more would wrap to 0 in 32 bits: clamped instead.
        {"[appender]\nlogfile_max_size=4096\nmax_dir_size=100000\n", 20 * 1048576, INT_MAX, INT_MAX},
        {"[appender]\nlogfile_max_size=2047\n", 20 * 1048576, 2047 * 1048576, 500 * 1048576},
        {"[appender]\nlogfile_max_size=0\n", 20 * 1048576, 0, 500 * 1048576},
    };
    // All three sizes are compared in every case, so a key that disturbed a neighbouring setting
    // would show up too.
    for (const auto& c : cases) {
        TempDir dir;
        auto manager = MakeManager(dir, c.ini, false);
        EXPECT_EQ(manager->BufferMaxSize(), c.buffer) << c.ini;
        EXPECT_EQ(manager->LogfileMaxSize(), c.logfile) << c.ini;
        EXPECT_EQ(manager->MaxDirSize(), c.dir) << c.ini;
    }
}

// The schema converts values itself, for the library and the tool alike; it
// must read them exactly as the INI reader's own look-ups did.
TEST(Config, ValueSyntaxIsTheIniReaders) {
    const std::string texts[] = {"3", "0x3", "0X1f", "3x", "", " 3", "+3", "-1", "0x", "0x-3", "-0x3",
                                 "1e3", "99999999999999999999", "0x7fffffff", std::string(63, '1'),
                                 std::string(64, '1'), "true", "T", "yes", "no", "on", "ON", "oF", "o",
                                 "maybe", "1 ; comment", "0"};
    for (const std::string& text : texts) {
        CSimpleIniA ini(false, false, false);
        ini.SetValue("s", "k", text.c_str());
        // The reader returns the given default when it cannot convert a value and has no separate
        // failure result. Asking twice with different defaults reveals it: equal answers mean the
        // text was converted, different ones mean both defaults came back.
        long low = ini.GetLongValue("s", "k", LONG_MIN);
        long high = ini.GetLongValue("s", "k", LONG_MAX);
        long number = 12345;
        EXPECT_EQ(ParseConfigInteger(text, &number), low == high) << "[" << text << "]";
        if (low == high) {
            EXPECT_EQ(number, low) << "[" << text << "]";
        }

        bool whenFalse = ini.GetBoolValue("s", "k", false);
        bool whenTrue = ini.GetBoolValue("s", "k", true);
        // Starts as the opposite of the expected answer, so a parser that reports success without
        // storing a value fails the comparison below.
        bool flag = !whenFalse;
        EXPECT_EQ(ParseConfigBoolean(text, &flag), whenFalse == whenTrue) << "[" << text << "]";
        if (whenFalse == whenTrue) {
            EXPECT_EQ(flag, whenFalse) << "[" << text << "]";
        }
    }
}

TEST(Config, ModuleLevelsMatchTheirNameInAnyCase) {
    TempDir dir;
    auto manager = MakeManager(dir,
                               "[global]\ndefault_loglevel=3\n[LogLevel]\nnet=1\nDISK=0x4\nBad=high\n"
                               "Networking=0\nNetworkin=5\n");
    // The returned ids follow the order of registration, and the table below is indexed by them,
    // so moving one of these calls means changing the table as well.
    EXPECT_EQ(manager->RegisterModule("Net", 0, 0), 1);
    EXPECT_EQ(manager->RegisterModule("disk", 0, 0), 2);
    EXPECT_EQ(manager->RegisterModule("Bad", 0, 0), 3);
    EXPECT_EQ(manager->RegisterModule("Other", 0, 0), 4);
    // Cut to 9 characters before the look-up.
    EXPECT_EQ(manager->RegisterModule("Networking", 0, 0), 5);
    // Entry 0 is not registered here and holds the default 3. Bad has a value that is no number
    // and Other has no key, so both get 3 as well. The last entry is 5, from the key Networkin,
    // and not 0 from Networking, which shows that the shortened name is the one looked up.
    const int expected[] = {3, 1, 4, 3, 3, 5};
    for (unsigned char id = 0; id < 6; ++id) {
        EXPECT_EQ(manager->ControlBlock()->modules[id].level, expected[id]) << int(id);
    }
}

TEST(Config, AccessGroupIsANameWithAnOptionalRw) {
    const struct {
        const char* value;
        const char* group;  // nullptr: not taken, owner only
        bool writes;
    } cases[] = {
        {"adm", "adm", false},
        {"tqlog-readers", "tqlog-readers", false},
        {"adm:rw", "adm", true},
        {"adm:ro", nullptr, false},
        {"adm:", nullptr, false},
        {":rw", nullptr, false},
        {"two words", nullptr, false},
        {"-adm", nullptr, false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        std::string ini = std::string("[global]\naccess_group=") + c.value + "\n";
        std::vector<ConfigSetting> settings;
        Configuration config = ParseConfiguration(ini, "host", &settings);
        // A refused value and an empty one both end as an empty group, so this comparison alone
        // cannot separate them; the note checked below does.
        EXPECT_EQ(config.accessGroup, c.group != nullptr ? c.group : "") << c.value;
        EXPECT_EQ(config.accessGroupWrites, c.writes) << c.value;
        bool noted = false;
        // The settings list covers other keys too, so the access group's entry is picked out by
        // its field. A note is expected exactly when the value was refused; an empty value is
        // accepted without one.
        for (const ConfigSetting& setting : settings) {
            if (setting.key->field == ConfigField::kAccessGroup) noted = !setting.value.note.empty();
        }
        EXPECT_EQ(noted, c.group == nullptr) << c.value;
    }
    EXPECT_TRUE(ParseConfiguration("", "host").accessGroup.empty());
}

// Unlike the sizes in the file, which are multiplied by 1048576, the 10 passed to the setter comes
// back as 10.
TEST(Config, RuntimeSettersStoreValuesUnconverted) {
    TempDir dir;
    auto manager = MakeManager(dir, nullptr, false);
    EXPECT_TRUE(manager->SetMaxDirSize(10));
    EXPECT_EQ(manager->MaxDirSize(), 10);
    EXPECT_TRUE(manager->SetMaxFileHistory(3));
    EXPECT_EQ(manager->MaxFileHistory(), 3);
    EXPECT_FALSE(manager->Reserved(1));
}

#ifndef _WIN32
// A FIFO in place of the file must not hold the host's start: the manager
// starts on the defaults at once. Should the open block after all, a writer
// opened here lets it go, so the test fails instead of hanging.
TEST(Config, AFifoInPlaceOfTheFileGivesTheDefaultsWithoutBlocking) {
    TempDir dir;
    std::string path = dir.File("TQLogConf.ini");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::unique_ptr<CTQLOGManagerImp> manager;
    std::thread start([&] {
        // Built before the lock is taken. If the constructor blocked while holding the mutex, the
        // timed wait below could not reacquire it and would never return, even after its 30
        // seconds.
        auto made = std::make_unique<CTQLOGManagerImp>(path);
        std::lock_guard<std::mutex> hold(lock);
        manager = std::move(made);
        finished = true;
        done.notify_all();
    });
    bool inTime = false;
    {
        // The inner scope releases the mutex before the join; otherwise a thread that finishes
        // late could not store its result and the join would deadlock.
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a thread that finished before this wait began, whose notification
        // nobody received, as well as spurious wake-ups.
        inTime = done.wait_for(hold, std::chrono::seconds(30), [&] { return finished; });
    }
    if (!inTime) {
        // With O_NONBLOCK this open fails at once when no reader has the FIFO open, so the rescue
        // cannot hang itself. With a reader waiting it succeeds, and closing the descriptor then
        // gives that reader end of file.
        int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    // Joined before the assertion, because ASSERT_TRUE returns on failure and destroying a
    // joinable std::thread ends the process. After the join, manager can be read without the lock.
    start.join();
    ASSERT_TRUE(inTime) << "the manager waited on the FIFO";
    EXPECT_EQ(manager->AppenderType(), 0);
    EXPECT_FALSE(manager->AsyncMode());
    EXPECT_EQ(manager->BufferMaxSize(), 20 * 1048576);
    EXPECT_EQ(manager->DefaultLogLevel(), 2);
}
#endif

}  // namespace
}  // namespace tqlog
