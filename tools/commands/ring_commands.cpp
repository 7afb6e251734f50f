// tail and dump: the records kept in a process's ring, printed or appended to
// a file, and (tail -f, -F) the new ones as they come.
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "commands/module_lookup.h"
#include "commands/record_options.h"
#include "output/output_file.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "records/escape.h"
#include "records/follow.h"
#include "records/pipeline.h"
#include "records/process_select.h"

namespace tqlogctl {

namespace {

// The count of -n: a number, or "all" (-1).
bool ParseLineCount(const std::string& text, long* count) {
    if (text == "all") {
        *count = -1;
        return true;
    }
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *count = std::stol(text);
    return true;
}

// Every module the filter names must exist in the process, so that a
// mistyped name is told rather than showing nothing.
int CheckFilterModules(Ring& ring, const RecordFilter& filter) {
    for (const std::string& name : filter.Modules()) {
        unsigned char module = 0;
        if (!FindModule(ring, name, &module)) return ReportUnknownModule(ring, name);
    }
    return kOk;
}

int WriteFailed(const OutputFile& output) {
    std::fprintf(stderr, "tqlogctl: %s\n", output.Error().c_str());
    return kFailed;
}

void ReportDamaged(ReadEnd end) {
    if (end == ReadEnd::kDamaged) std::fprintf(stderr, "tqlogctl: stopped at a damaged record\n");
}

class TailCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext* context) override {
        command->footer(WrapText(
            "Prints the last 10 records kept in the process's ring that pass the filters, oldest first; -n N the "
            "last N, -n all every kept one. With -f it prints them (none with -n 0) and goes on printing new "
            "records until interrupted or the process ends; -F also waits for the next process of the same "
            "executable name and follows it. Records the writer overwrote before they could be read are counted "
            "on standard error.",
            80));
        command->add_option("-n,--lines", lines_, "The last N records (default 10), or all")->type_name("N|all");
        command->add_flag("-f,--follow", follow_, "Goes on printing new records");
        command->add_flag("-F", context->waitForName, "Like -f, and across restarts of the executable");
        AddRecordOptions(command, &records_);
    }

    int Check() override {
        if (!ParseLineCount(lines_, &count_)) {
            std::fprintf(stderr, "tqlogctl tail: -n takes a number or \"all\", not \"%s\"\n", lines_.c_str());
            return kUsage;
        }
        return ResolveRecordOptions(records_, static_cast<std::int64_t>(std::time(nullptr)),
                                    StandardOutputIsTerminal(), &filter_, &format_);
    }

    int Run(CommandContext& context) override {
        Ring& ring = *context.ring;
        int code = CheckFilterModules(ring, filter_);
        if (code != kOk) return code;
        const bool followName = context.waitForName;
        // A process that started while -F waited for it: all its records are new.
        if (context.waited) count_ = -1;

        OutputFile output;
        output.UseStandardOutput();
        RecordPipeline pipeline(filter_, TextFormatter(format_), &output);
        ReadEnd end = PrintKept(ring, &pipeline);
        if (!output.Flush()) return WriteFailed(output);
        ReportSkips(ring);
        if (!follow_ && !followName) {
            ReportDamaged(end);
            return output.Close() ? kOk : WriteFailed(output);
        }

        StopOnSignals();
        FollowOptions options;
        options.reportSkips = true;
        bool lost = false;
        FollowHooks hooks;
        hooks.onEnd = [&lost, followName](Ring& ended, RingEnd why) -> std::unique_ptr<Ring> {
            if (why == RingEnd::kUnreadable) {
                lost = true;
                return nullptr;
            }
            const int pid = ended.Origin().pid;
            std::fprintf(stderr, "tqlogctl: process %d has ended\n", pid);
            if (!followName) return nullptr;
            std::fprintf(stderr, "tqlogctl: waiting for the next process named \"%s\"\n",
                         EscapeName(ended.Origin().exe).c_str());
            std::unique_ptr<Ring> next = WaitForRingNamed(ended.Origin().exe, pid);
            if (next == nullptr) return nullptr;
            if (next->Origin().exe.empty()) next->SetExecutable(ended.Origin().exe);
            std::fprintf(stderr, "tqlogctl: following process %d\n", next->Origin().pid);
            next->Reader()->Rewind();
            return next;
        };
        Follower follower(&pipeline, options, hooks);
        follower.Add(std::move(context.ring));
        code = follower.Run();
        if (code != kOk || !output.Close()) return output.Error().empty() ? kFailed : WriteFailed(output);
        return lost ? kFailed : kOk;
    }

private:
    // The records that are there before following: none, all, or the last
    // count_ that match (only they are kept while the ring is read to its end).
    ReadEnd PrintKept(Ring& ring, RecordPipeline* pipeline) {
        if (count_ == 0) {
            ring.Reader()->SeekToEnd();
            return ReadEnd::kEnd;
        }
        ring.Reader()->Rewind();
        if (count_ < 0) {
            return ReadToEnd(ring, [&](const TQLogRecord& record) { return pipeline->Take(record, ring.Origin()); });
        }
        std::deque<TQLogRecord> last;
        ReadEnd end = ReadToEnd(ring, [&](const TQLogRecord& record) {
            if (!pipeline->Matches(record)) return true;
            last.push_back(record);
            if (static_cast<long>(last.size()) > count_) last.pop_front();
            return true;
        });
        for (const TQLogRecord& record : last) {
            if (!pipeline->Write(record, ring.Origin())) break;
        }
        return end;
    }

    std::string lines_ = "10";
    bool follow_ = false;
    RecordOptions records_;
    long count_ = 0;
    RecordFilter filter_;
    FormatOptions format_;
};

class DumpCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Appends every record kept in the process's ring that passes the filters to FILE (a missing last "
            "directory is created), or writes them to standard output (no FILE, or -). An empty name is no file "
            "(exit code 1); a failed write ends it with exit code 1 and the system's reason.",
            80));
        command->add_option("FILE", file_, "The file to append to; - or none: standard output")
            ->type_name("")
            ->each([this](const std::string&) { fileGiven_ = true; });
        AddRecordOptions(command, &records_);
    }

    int Check() override {
        if (fileGiven_ && file_.empty()) {
            // As for cp or a shell redirection: no file has that name.
            std::fprintf(stderr, "tqlogctl dump: an empty name is no file\n");
            return kFailed;
        }
        toStandardOutput_ = !fileGiven_ || file_ == "-";
        return ResolveRecordOptions(records_, static_cast<std::int64_t>(std::time(nullptr)),
                                    toStandardOutput_ && StandardOutputIsTerminal(), &filter_, &format_);
    }

    int Run(CommandContext& context) override {
        Ring& ring = *context.ring;
        int code = CheckFilterModules(ring, filter_);
        if (code != kOk) return code;
        OutputFile output;
        if (toStandardOutput_) {
            output.UseStandardOutput();
        } else {
            MakeParentDirectory(file_);
            // Text, as the library's own dump writes it.
            if (!output.Open(file_, true, true)) return WriteFailed(output);
        }
        RecordPipeline pipeline(filter_, TextFormatter(format_), &output);
        ring.Reader()->Rewind();
        ReadEnd end = ReadToEnd(ring, [&](const TQLogRecord& record) { return pipeline.Take(record, ring.Origin()); });
        if (end == ReadEnd::kStopped || !output.Close()) return WriteFailed(output);
        ReportSkips(ring);
        ReportDamaged(end);
        if (!toStandardOutput_) {
            std::printf("process %d: %llu records appended to %s\n", ring.Origin().pid,
                        static_cast<unsigned long long>(pipeline.Written()), file_.c_str());
        }
        return kOk;
    }

private:
    std::string file_;         // none or "-": standard output
    bool fileGiven_ = false;  // FILE was named, if only as ""
    RecordOptions records_;
    bool toStandardOutput_ = true;
    RecordFilter filter_;
    FormatOptions format_;
};

}  // namespace

std::unique_ptr<Command> MakeTailCommand() {
    return std::make_unique<TailCommand>();
}

std::unique_ptr<Command> MakeDumpCommand() {
    return std::make_unique<DumpCommand>();
}

}  // namespace tqlogctl
