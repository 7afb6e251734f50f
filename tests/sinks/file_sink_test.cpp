// The rolling file sink, synchronous and asynchronous, judged by the files
// that appear in a temporary log directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/manager.h"
#include "platform/process.h"
#include "sinks/sink_fixtures.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::TestClock;

// On Windows the files are written in text mode: LF is stored as CR LF.
#ifdef _WIN32
const char kStoredNewline[] = "\r\n";
#else
const char kStoredNewline[] = "\n";
#endif

std::string Stored(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += kStoredNewline;
        } else {
            out += c;
        }
    }
    return out;
}

// The characters the sink handed to the stream, before any translation.
std::string Unstored(const std::string& content) {
    if (std::string(kStoredNewline) == "\n") return content;
    std::string out;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
        out += content[i];
    }
    return out;
}

std::string Stamp(std::int64_t seconds, int millis) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local = *std::localtime(&t);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d-%02d %02d:%02d:%02d.%03d", local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    return text;
}

const std::int64_t kStart = test::LocalSeconds(2026, 3, 14, 15, 9, 26);

class FileSink : public ::testing::Test {
protected:
    // A manager of the file sink writing below dir_/<subdir>.
    void Start(bool async, const std::string& extra = "", const std::string& subdir = "logs") {
        logDir_ = dir_.Path() + "/" + subdir;
        std::string ini = test::WriteConfig(dir_.File("TQLogConf.ini"), 3, async, logDir_, extra);
        manager_ = std::make_unique<CTQLOGManagerImp>(ini);
        manager_->InitAppender();
        ASSERT_NE(manager_->ControlBlock(), nullptr);
        ASSERT_EQ(manager_->AsyncMode(), async);
    }
    std::string FileAt(std::int64_t seconds) const {
        return logDir_ + "/" + manager_->LogName() + test::LogFileSuffix(seconds);
    }
    std::vector<std::string> Files() const { return test::ListFiles(logDir_); }
    std::string NameAt(std::int64_t seconds) const {
        return manager_->LogName() + test::LogFileSuffix(seconds);
    }

    TempDir dir_;
    TestClock clock_{kStart, 535123};
    std::string logDir_;
    std::unique_ptr<CTQLOGManagerImp> manager_;
};

TEST_F(FileSink, SynchronousLinesAndTheFileName) {
    // The directory is missing: the synchronous sink prepares it at start.
    Start(false, "", "deep/er/logs");
    unsigned char net = manager_->RegisterModule("Net", 0, TQLOG_FLAG_THREADID);
    unsigned char pos = manager_->RegisterModule("Pos", 0, TQLOG_FLAG_FILELINE);
    const char* noFormat = nullptr;
    char threadField[16];
    std::snprintf(threadField, sizeof(threadField), "(%.8X)",
                  static_cast<unsigned>(platform::CurrentThreadId()));
    const std::string stamp = Stamp(kStart, 535);

    EXPECT_TRUE(manager_->Log(0, 2, "a.cpp", 1, "connected %d\r\n", 5));
    EXPECT_TRUE(manager_->Log(net, 3, "a.cpp", 1, "%s\r\n", "100% %d %s"));
    EXPECT_TRUE(manager_->Log(0, 4, "a.cpp", 1, "no break, "));
    EXPECT_TRUE(manager_->Log(0, 5, "a.cpp", 1, "same line\n"));
    EXPECT_TRUE(manager_->Log(0, 300, "a.cpp", 1, "level 300\n"));
    EXPECT_FALSE(manager_->Log(0, -1, "a.cpp", 1, "negative"));
    EXPECT_FALSE(manager_->Log(0, 1, "a.cpp", 1, "below the threshold"));
    EXPECT_TRUE(manager_->Log(pos, 2, "b.cpp", 42, "placed\n"));
    EXPECT_TRUE(manager_->Log(pos, 2, nullptr, 43, "no file\n"));
    EXPECT_TRUE(manager_->Log(0, 2, "a.cpp", 1, noFormat, 0));
    EXPECT_TRUE(manager_->Log(0, 2, "a.cpp", 1, "\n%s", std::string(400, 'x').c_str()));

    ASSERT_EQ(Files(), std::vector<std::string>{NameAt(kStart)});
    std::string expected = "[INFO  Main] " + stamp + ": connected 5\r\n" +
                           "[WARN  Net] " + threadField + stamp + ": 100% %d %s\r\n" +
                           "[ERROR Main] " + stamp + ": no break, " +
                           "[FATAL Main] " + stamp + ": same line\n" +
                           "[L044  Main] " + stamp + ": level 300\n" +
                           "[INFO  Pos] " + stamp + ": (b.cpp):42 \r\nplaced\n" +
                           "[INFO  Pos] " + stamp + ": ():43 \r\nno file\n" +
                           "[INFO  Main] " + stamp + ": " +
                           "[INFO  Main] " + stamp + ": \n" + std::string(252, 'x') + "\r\n";
    EXPECT_EQ(test::ReadFile(FileAt(kStart)), Stored(expected));
}

TEST_F(FileSink, HourRollAtTheClock) {
    Start(false);
    manager_->Log(0, 2, "f", 1, "a\n");
    TestClock::Set(kStart + 3600);
    manager_->Log(0, 2, "f", 1, "b\n");
    TestClock::Set(kStart + 3601);
    manager_->Log(0, 2, "f", 1, "c\n");
    TestClock::Set(kStart + 3605);
    manager_->Log(0, 2, "f", 1, "d\n");
    ASSERT_EQ(Files(), (std::vector<std::string>{NameAt(kStart), NameAt(kStart + 3601)}));
    std::vector<std::string> first = test::SplitLines(test::ReadFile(FileAt(kStart)));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_NE(first[1].find(Stamp(kStart + 3600, 0) + ": b"), std::string::npos) << first[1];
    std::vector<std::string> second = test::SplitLines(test::ReadFile(FileAt(kStart + 3601)));
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(second[0].find(": c"), std::string::npos);
    EXPECT_NE(second[1].find(": d"), std::string::npos);
}

// A roll by size within the second the current file started takes the next
// second for the new file's name, so no file grows past the limit by more
// than one line.
TEST_F(FileSink, SizeLimitOfZeroGivesEveryRecordAFileOfItsOwn) {
    Start(false, "logfile_max_size = 0\n");
    manager_->Log(0, 2, "f", 1, "a\n");
    manager_->Log(0, 2, "f", 1, "b\n");  // the same second: the name of the next one
    TestClock::Set(kStart + 2);
    manager_->Log(0, 2, "f", 1, "c\n");  // the clock has caught up
    manager_->Log(0, 2, "f", 1, "d\n");
    ASSERT_EQ(Files(), (std::vector<std::string>{NameAt(kStart), NameAt(kStart + 1),
                                                 NameAt(kStart + 2), NameAt(kStart + 3)}));
    const char* texts[] = {": a", ": b", ": c", ": d"};
    for (int i = 0; i < 4; ++i) {
        std::vector<std::string> lines = test::SplitLines(test::ReadFile(FileAt(kStart + i)));
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_NE(lines[0].find(texts[i]), std::string::npos) << lines[0];
    }
}

TEST_F(FileSink, SizeLimitIsCheckedBeforeEachLine) {
    // The clock stands still, or moves on by a second every 100 records.
    for (bool clockMoves : {false, true}) {
        SCOPED_TRACE(clockMoves ? "clock moves" : "clock stands still");
        TestClock::Set(kStart);
        Start(false, "logfile_max_size = 1\n", clockMoves ? "moving" : "still");
        const std::string text(250, 'z');
        const std::size_t wanted = clockMoves ? 2 : 3;
        std::int64_t now = kStart;
        int records = 0;
        while (Files().size() < wanted && records < 20000) {
            if (clockMoves && records % 100 == 99) TestClock::Set(++now);
            manager_->Log(0, 2, "f", 1, "%s\n", text.c_str());
            ++records;
        }
        std::vector<std::string> files = Files();
        ASSERT_EQ(files.size(), wanted);
        if (!clockMoves) {
            EXPECT_EQ(files, (std::vector<std::string>{NameAt(kStart), NameAt(kStart + 1),
                                                       NameAt(kStart + 2)}));
        }
        const std::size_t limit = 1048576;
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            // The limit counts characters before the text mode's translation.
            std::string full = Unstored(test::ReadFile(logDir_ + "/" + files[i]));
            std::vector<std::string> lines = test::SplitLines(full);
            // The line that found the count past the limit went to the next
            // file, so this one passed the limit only with its last line.
            EXPECT_GT(full.size(), limit) << files[i];
            EXPECT_LE(full.size() - lines.back().size(), limit) << files[i];
        }
        EXPECT_EQ(test::SplitLines(test::ReadFile(logDir_ + "/" + files.back())).size(), 1u);
        manager_.reset();
    }
}

// Files of an earlier run under the names this run's first file would take
// (the same process id on the same day of another year, or before the clock
// was set back) are never appended to: the first file takes the next free
// name.
TEST_F(FileSink, AnEarlierRunsFileIsNeverAppendedTo) {
    Start(false);
    for (int second : {0, 1}) test::WriteFile(FileAt(kStart + second), "earlier run\n");
    manager_->Log(0, 2, "f", 1, "this run\n");
    manager_->Log(0, 2, "f", 1, "this run too\n");
    for (int second : {0, 1}) EXPECT_EQ(test::ReadFile(FileAt(kStart + second)), "earlier run\n");
    std::vector<std::string> lines = test::SplitLines(test::ReadFile(FileAt(kStart + 2)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": this run"), std::string::npos);
}

// 30 rolls (a new file for every record) with at most 5 files, or at most 5
// files' bytes, kept: the 5 newest of this executable's files remain, and
// nothing that is not a file of the library's naming goes. A file of another
// executable counts for the size only. New limits count from the next roll;
// 0 means none.
TEST_F(FileSink, RetentionKeepsTheNewestFilesAndRemovesNothingElse) {
    for (bool bySize : {false, true}) {
        SCOPED_TRACE(bySize ? "max_dir_size" : "max_file_history");
        Start(false, "logfile_max_size = 0\nmax_file_history = " + std::string(bySize ? "0" : "5") + "\n",
              bySize ? "size" : "history");
        const std::vector<std::string> unrelated = {
            "notes.txt", NameAt(kStart - 10) + ".bak", "host_04711_0314150926.log",
            manager_->LogName() + "_03141509.log"};
        for (const std::string& name : unrelated) test::WriteFile(logDir_ + "/" + name, "keep\n");
        fs::create_directory(logDir_ + "/dir_000001_0101000000.log");
        const std::string other = "other.exe_000042_0101000000.log";
        test::WriteFile(logDir_ + "/" + other, "another executable\n");
        fs::last_write_time(logDir_ + "/" + other, fs::file_time_type::clock::now() - std::chrono::hours(1));

        manager_->Log(0, 2, "f", 1, "record %02d\n", 0);
        if (bySize) {
            ASSERT_TRUE(manager_->SetMaxDirSize(static_cast<int>(5 * fs::file_size(FileAt(kStart)))));
        }
        for (int n = 1; n <= 30; ++n) manager_->Log(0, 2, "f", 1, "record %02d\n", n);

        std::vector<std::string> expected = unrelated;
        if (!bySize) expected.push_back(other);
        for (int n = 26; n <= 30; ++n) expected.push_back(NameAt(kStart + n));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(), expected);
        EXPECT_TRUE(fs::is_directory(logDir_ + "/dir_000001_0101000000.log"));
        EXPECT_NE(test::ReadFile(FileAt(kStart + 30)).find(": record 30"), std::string::npos);

        if (!bySize) {
            ASSERT_TRUE(manager_->SetMaxFileHistory(2));
            manager_->Log(0, 2, "f", 1, "record 31\n");
            EXPECT_TRUE(test::FileExists(FileAt(kStart + 30)));
            EXPECT_FALSE(test::FileExists(FileAt(kStart + 29)));
            ASSERT_TRUE(manager_->SetMaxFileHistory(0));
            for (int n = 32; n < 40; ++n) manager_->Log(0, 2, "f", 1, "record %d\n", n);
            EXPECT_EQ(Files().size(), unrelated.size() + 1 + 10);
        }
        manager_.reset();
    }
}

// Between records the file is rotated as logrotate does it (renamed, and
// with `create` a new empty file made under its name) or deleted: every
// record logged after that is in the file at the path, none in the file
// that left it, and none is lost.
class FileRotation : public FileSink, public ::testing::WithParamInterface<bool> {};

TEST_P(FileRotation, EveryRecordAfterARotationIsInTheFileAtThePath) {
    Start(GetParam());
    const std::string path = FileAt(kStart);
    enum class Change { kRenameAndCreate, kRename, kDelete };
    int next = 0;
    // Logs a few records and returns their lines, once the file at the path
    // ends with them (the writer may still be at work).
    auto logSome = [&] {
        std::string lines;
        for (int i = 0; i < 3; ++i, ++next) {
            manager_->Log(0, 2, "f", 1, "record %d\n", next);
            lines += "[INFO  Main] " + Stamp(kStart, 535) + ": record " + std::to_string(next) + "\n";
        }
        EXPECT_TRUE(test::WaitForFileContent(path, Stored(lines), 5000));
        return Stored(lines);
    };
    std::map<std::string, std::string> rotatedFiles;
    int rotation = 0;
    for (int round = 0; round < 3; ++round) {
        for (Change change : {Change::kRenameAndCreate, Change::kRename, Change::kDelete}) {
            SCOPED_TRACE("rotation " + std::to_string(rotation));
            const std::string written = logSome();
            const std::string rotated = dir_.File("rotated." + std::to_string(rotation++));
            if (change == Change::kDelete) {
                ASSERT_TRUE(fs::remove(path));
                continue;
            }
            fs::rename(path, rotated);
            if (change == Change::kRenameAndCreate) test::WriteFile(path, "");
            rotatedFiles[rotated] = written;
        }
    }
    const std::string last = logSome();
    EXPECT_EQ(test::ReadFile(path), last);
    EXPECT_EQ(Files(), std::vector<std::string>{NameAt(kStart)});
    manager_->Shutdown();
    // Each rotated file holds the records between the rotation before it
    // and its own, and nothing written later.
    for (const auto& rotated : rotatedFiles) EXPECT_EQ(test::ReadFile(rotated.first), rotated.second);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, FileRotation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Async" : "Sync";
                         });

// Something else under the current file's name between two records (here a
// directory, which every user may open for no writing): the record goes to a
// new file under the next free name, never into what took the name.
TEST_F(FileSink, WhatTakesTheCurrentNameSendsTheNextRecordToANewFile) {
    Start(false);
    manager_->Log(0, 2, "f", 1, "kept\n");
    fs::remove(FileAt(kStart));
    fs::create_directory(FileAt(kStart));
    TestClock::Set(kStart + 10);
    EXPECT_TRUE(manager_->Log(0, 2, "f", 1, "moved on\n"));
    manager_->Log(0, 2, "f", 1, "and stays\n");
    EXPECT_TRUE(fs::is_empty(FileAt(kStart)));
    std::vector<std::string> lines = test::SplitLines(test::ReadFile(FileAt(kStart + 1)));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(": moved on"), std::string::npos);
    EXPECT_NE(lines[1].find(": and stays"), std::string::npos);
}

TEST_F(FileSink, ReadOnlyFileKeepsItsContent) {
    Start(false);
    manager_->Log(0, 2, "f", 1, "first\n");
    fs::permissions(FileAt(kStart), fs::perms::owner_read | fs::perms::group_read);
    if (std::FILE* probe = std::fopen(FileAt(kStart).c_str(), "a")) {
        std::fclose(probe);
        GTEST_SKIP() << "this user can write read-only files";
    }
    manager_->Log(0, 2, "f", 1, "second\n");
    TestClock::Set(kStart + 3599);
    manager_->Log(0, 2, "f", 1, "third\n");
    EXPECT_EQ(test::SplitLines(test::ReadFile(FileAt(kStart))).size(), 1u);
    EXPECT_EQ(Files().size(), 1u);
    TestClock::Set(kStart + 3601);
    manager_->Log(0, 2, "f", 1, "fourth\n");
    EXPECT_NE(test::ReadFile(FileAt(kStart + 3601)).find(": fourth"), std::string::npos);
}

TEST_F(FileSink, DirectoryThatCannotBeCreated) {
    test::WriteFile(dir_.File("blocker"), "a file, not a directory");
    for (bool async : {false, true}) {
        Start(async, "", "blocker/logs");
        EXPECT_TRUE(manager_->Log(0, 2, "f", 1, "lost\n"));
        EXPECT_TRUE(manager_->Log(0, 2, "f", 1, "lost too\n"));
        manager_->Shutdown();
        manager_.reset();
        EXPECT_EQ(test::ReadFile(dir_.File("blocker")), "a file, not a directory");
    }
}

TEST_F(FileSink, EmptyLogDirectoryMeansTheCurrentDirectory) {
    std::string ini = dir_.File("TQLogConf.ini");
    test::WriteFile(ini, "[global]\ndefault_appender = 3\nasyncmode = 1\n[appender]\nlogdir =\n");
    fs::path previous = fs::current_path();
    fs::create_directory(dir_.File("cwd"));
    fs::current_path(dir_.File("cwd"));
    manager_ = std::make_unique<CTQLOGManagerImp>(ini);
    manager_->InitAppender();
    EXPECT_EQ(manager_->LogDirectory(), "");
    manager_->Log(0, 2, "f", 1, "here\n");
    manager_->Shutdown();
    fs::current_path(previous);
    EXPECT_EQ(test::ListFiles(dir_.File("cwd")), std::vector<std::string>{NameAt(kStart)});
}

TEST_F(FileSink, AsynchronousShutdownWritesWhatWasQueued) {
    Start(true, "", "a/b/c");
    for (int i = 0; i < 1000; ++i) manager_->Log(0, 2, "f", 1, "record %d\n", i);
    manager_->Shutdown();
    // The loop made the missing directories before its first record.
    ASSERT_EQ(Files(), std::vector<std::string>{NameAt(kStart)});
    std::vector<std::string> lines = test::SplitLines(test::ReadFile(FileAt(kStart)));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[999], Stored("[INFO  Main] " + Stamp(kStart, 535) + ": record 999\n"));
    // After Shutdown the caller writes its record itself.
    EXPECT_TRUE(manager_->Log(0, 2, "f", 1, "after shutdown\n"));
    lines = test::SplitLines(test::ReadFile(FileAt(kStart)));
    ASSERT_EQ(lines.size(), 1001u);
    EXPECT_EQ(lines[1000], Stored("[INFO  Main] " + Stamp(kStart, 535) + ": after shutdown\n"));
}

// Whether the writer is inside a drain: a record logged while it drains may
// be written in that drain, before the next hour check.
struct DrainWatch {
    std::atomic<bool> draining{false};
    static void Hook(CTQLOGManagerImp::WriterPoint point, void* context) {
        static_cast<DrainWatch*>(context)->draining.store(point == CTQLOGManagerImp::WriterPoint::kAfterWake);
    }
    bool WaitUntilIdle() const {
        for (int i = 0; i < 60000 && draining.load(); ++i) test::SleepMs(1);
        return !draining.load();
    }
};

TEST_F(FileSink, AsynchronousHourCheckRunsPerWakeUp) {
    Start(true);
    DrainWatch watch;
    manager_->SetWriterHookForTesting(&DrainWatch::Hook, &watch);
    manager_->Log(0, 2, "f", 1, "a\n");
    ASSERT_TRUE(test::WaitForFileContent(FileAt(kStart), ": a"));
    TestClock::Set(kStart + 3600);
    manager_->Log(0, 2, "f", 1, "b\n");
    ASSERT_TRUE(test::WaitForFileContent(FileAt(kStart), ": b"));
    // Past the drain that wrote b, c comes with a wake-up of its own.
    ASSERT_TRUE(watch.WaitUntilIdle());
    TestClock::Set(kStart + 3601);
    manager_->Log(0, 2, "f", 1, "c\n");
    manager_->Shutdown();
    manager_->SetWriterHookForTesting(nullptr, nullptr);
    EXPECT_EQ(Files(), (std::vector<std::string>{NameAt(kStart), NameAt(kStart + 3601)}));
    EXPECT_NE(test::ReadFile(FileAt(kStart + 3601)).find(": c"), std::string::npos);
}

// Many producers, one writer: nothing is lost and each thread's records keep
// their order. Sized to take seconds under wine too; the queue at volume is
// the ring's stress test.
// The real file sink behind the writer, at a size that costs seconds even
// where an open is slow (under wine); the volume runs against a counting
// sink (AsyncWriter tests).
TEST_F(FileSink, AsynchronousManyThreadsLoseNothing) {
    Start(true);
    const int threads = 4;
    constexpr int perThread = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t) {
        producers.emplace_back([this, t] {
            for (int i = 0; i < perThread; ++i) manager_->Log(0, 2, "f", 1, "t%d n%d\n", t, i);
        });
    }
    for (std::thread& producer : producers) producer.join();
    manager_->Shutdown();

    ASSERT_EQ(Files().size(), 1u);
    std::string content = test::ReadFile(FileAt(kStart));
    std::vector<int> next(threads, 0);
    std::size_t lines = 0;
    const std::string marker = ": t";
    for (std::size_t at = content.find(marker); at != std::string::npos;
         at = content.find(marker, at + 1)) {
        // strtol, not sscanf: sscanf measures the whole rest of the content.
        char* end = nullptr;
        long t = std::strtol(content.c_str() + at + marker.size(), &end, 10);
        ASSERT_TRUE(t >= 0 && t < threads && end[0] == ' ' && end[1] == 'n');
        long n = std::strtol(end + 2, &end, 10);
        ASSERT_EQ(*end, kStoredNewline[0]);
        ASSERT_EQ(n, next[t]) << "thread " << t;
        ++next[t];
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(threads) * perThread);
    EXPECT_EQ(test::SplitLines(content).size(), lines);
}

}  // namespace
}  // namespace tqlog
