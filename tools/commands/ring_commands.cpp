// tail and dump: the records kept in the rings of one or more processes,
// merged by time, printed or appended to a file, and (tail -f, -F) the new
// ones as they come.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "commands/record_options.h"
#include "commands/ring_set.h"
#include "output/output_file.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "records/cursor.h"
#include "records/escape.h"
#include "records/follow.h"
#include "records/merge.h"
#include "records/pipeline.h"
#include "records/process_scan.h"
#include "records/process_select.h"

namespace tqlogctl {

namespace {

constexpr const char kProcessesHelp[] =
    "Process ids or executable names, each of one publishing process; with --all, executable names";
// Shared by tail and dump, so that --all is described alike in both.
constexpr const char kAllHelp[] = "Every publishing process of the user that keeps a ring (with NAMEs: of these executables)";

// The count of -n: a number, or "all" (-1).
bool ParseLineCount(const std::string& text, long* count) {
    // Lower case only. The -1 is what ReadKept takes as "no limit".
    if (text == "all") {
        *count = -1;
        return true;
    }
    // Digits only, so "-5" and "+5" are refused as well as the empty text. Nine digits are at most
    // 999999999, which fits even a 32-bit long, so std::stol cannot throw here.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *count = std::stol(text);
    return true;
}

// Prints the reason the output recorded and gives the exit code, so that callers can return it
// directly.
int WriteFailed(const OutputFile& output) {
    std::fprintf(stderr, "tqlogctl: %s\n", output.Error().c_str());
    return kFailed;
}

// Says nothing for the other ways a reading can end. A damaged record ends the reading of its own
// ring only; the records before it are still printed.
void ReportDamaged(ReadEnd end, const Ring& ring) {
    if (end == ReadEnd::kDamaged) {
        std::fprintf(stderr, "tqlogctl: stopped at a damaged record of process %d\n", ring.Origin().pid);
    }
}

// How tail and dump read the kept records, besides the filters: the
// journalctl options that only they take.
struct ReadingOptions {
    bool reverse = false;
    bool noPager = false;  // the tool never pages: accepted for journalctl's users
    // The text as given; CheckReadingOptions parses it into cursor.
    std::string afterCursor;
    // Tells whether cursor holds a parsed position; it must be tested before cursor is used.
    bool hasCursor = false;
    Cursor cursor;
};

// As with the record options, CLI11 writes into *options during parsing, so it must stay in place
// until then.
void AddReadingOptions(CLI::App* command, ReadingOptions* options) {
    command->add_flag("-r,--reverse", options->reverse, "Newest records first")->group("Output");
    command->add_flag("--no-pager", options->noPager, "Accepted: the output is never paged")->group("Output");
    command->add_option("--after-cursor", options->afterCursor,
                        "Only records after the one whose JSON \"cursor\" this is (also after a restart of the "
                        "tool; the records of other processes from its time on)")
        ->type_name("CURSOR")
        ->group("Filters");
}

// Has to run before ReadKept, which looks only at hasCursor and cursor. An empty text counts as no
// cursor given and is no error.
int CheckReadingOptions(ReadingOptions* options) {
    if (options->afterCursor.empty()) return kOk;
    if (!ParseCursor(options->afterCursor, &options->cursor)) {
        std::fprintf(stderr, "tqlogctl: \"%s\" is not a cursor of this tool (the \"cursor\" of -o json)\n",
                     EscapeName(options->afterCursor).c_str());
        return kUsage;
    }
    options->hasCursor = true;
    return kOk;
}

// The records each ring keeps from its oldest that pass the filter (and
// come after the cursor), merged by time; only the last keep of them (below
// 0: all); newest first with reverse. Skips and damaged records are
// reported per ring.
std::vector<SourcedRecord> ReadKept(std::vector<std::unique_ptr<Ring>>& rings, const RecordPipeline& pipeline,
                                    long keep, const ReadingOptions& reading) {
    std::vector<std::vector<SourcedRecord>> runs;
    for (auto& ring : rings) {
        std::deque<SourcedRecord> last;
        // Starts at the oldest record, wherever the ring was read to before.
        ring->Rewind();
        ReadEnd end = ReadToEnd(*ring, [&](const TQLogRecord& record) {
            // Returning true means "go on reading" here, not that the record was taken; no record
            // ends the reading early.
            if (!pipeline.Matches(record)) return true;
            // The cursor belongs to one process, so the comparison needs to know which ring the
            // record came from.
            if (reading.hasCursor && !ComesAfter(reading.cursor, record, ring->Origin())) return true;
            last.push_back(SourcedRecord{record, ring->Origin()});
            // No ring can add more than keep records to the last keep of all of them, so older
            // ones are dropped while reading. With -n 10 and three rings at most 30 records wait
            // for the merge, however large the rings are.
            if (keep >= 0 && static_cast<long>(last.size()) > keep) last.pop_front();
            return true;
        });
        ReportSkips(*ring);
        ReportDamaged(end, *ring);
        // One run for each ring, in the order the ring gave its records; it may be empty when
        // nothing matched.
        runs.emplace_back(last.begin(), last.end());
    }
    std::vector<SourcedRecord> merged = MergeByTime(std::move(runs));
    // The limit counts for all processes together, so it is applied again after the merge: of 30
    // merged records the oldest 20 go and 10 remain.
    if (keep >= 0 && static_cast<long>(merged.size()) > keep) {
        merged.erase(merged.begin(), merged.end() - keep);
    }
    // Must come after the trimming, which cuts at the front: on a reversed list it would throw
    // away the newest records.
    if (reading.reverse) std::reverse(merged.begin(), merged.end());
    return merged;
}

// Stops at the first record that cannot be written. The reason stays with the output, where the
// caller fetches it through WriteFailed.
bool WriteAll(const std::vector<SourcedRecord>& records, RecordPipeline* pipeline) {
    for (const SourcedRecord& each : records) {
        if (!pipeline->Write(each.record, each.source)) return false;
    }
    return true;
}

// Prints the last kept records and, with -f or -F, goes on with new ones. Check settles the
// options, Run opens the rings and prints what they hold, and Follow then takes the rings over.
class TailCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Prints the last 10 records kept in the processes' rings that pass the filters, oldest first, the "
            "records of several processes merged by time, each line naming its process (EXE[PID]); -n N the last "
            "N, -n all every kept one. With -f it prints them (none with -n 0) and goes on printing new records "
            "until interrupted or the processes end; with --all also those of processes that start later, from "
            "their first record, until interrupted. -F also waits for the next process of the same executable "
            "name and follows it from its first record; -F --all is -f --all. Records the writer overwrote before "
            "they could be read are counted on standard error.",
            80));
        command->add_option("PROCESS", selection_.processes, kProcessesHelp)->type_name("");
        command->add_flag("--all", selection_.all, kAllHelp);
        command->add_option("-n,--lines", lines_, "The last N records (default 10; all after a cursor), or all")
            ->type_name("N|all");
        command->add_flag("-f,--follow", follow_, "Goes on printing new records");
        command->add_flag("-F", selection_.awaitNames, "Like -f, and across restarts of the executable");
        AddRecordOptions(command, &records_);
        AddReadingOptions(command, &reading_);
    }

    int Check() override {
        // The cursor comes first, because the default for -n below depends on whether there is
        // one.
        int code = CheckReadingOptions(&reading_);
        if (code != kOk) return code;
        // After a cursor, every record since it, as journalctl shows them.
        if (lines_.empty()) lines_ = reading_.hasCursor ? "all" : "10";
        if (!ParseLineCount(lines_, &count_)) {
            std::fprintf(stderr, "tqlogctl tail: -n takes a number or \"all\", not \"%s\"\n", lines_.c_str());
            return kUsage;
        }
        // New records can only be added at the end, so newest first makes no sense while
        // following.
        if (reading_.reverse && (follow_ || selection_.awaitNames)) {
            std::fprintf(stderr, "tqlogctl tail: -r cannot be used with -f or -F\n");
            return kUsage;
        }
        // The clock is read here, so relative times such as -5min count from the start of the
        // command, not from when the rings are opened.
        return ResolveRecordOptions(records_, static_cast<std::int64_t>(std::time(nullptr)),
                                    StandardOutputIsTerminal(), &filter_, &format_);
    }

    int Run(CommandContext&) override {
        const bool awaiting = selection_.awaitNames;
        int code = set_.Open(selection_);
        // Needs the opened rings, so module names in the filter can be judged only here, not in
        // Check.
        if (code == kOk) code = set_.CheckFilterModules(filter_);
        if (code != kOk) return code;
        // Must be set before the formatter is made from format_ below. Whether lines name their
        // process is known only once the rings are open.
        format_.showProcess = set_.Several();

        OutputFile output;
        output.UseStandardOutput();
        RecordPipeline pipeline(filter_, TextFormatter(format_), &output);
        // With -n 0 nothing kept is printed, but the rings must still be moved to their end, or
        // following would begin with the old records.
        if (count_ == 0) {
            for (auto& ring : set_.Rings()) ring->SeekToEnd();
        } else if (!WriteAll(ReadKept(set_.Rings(), pipeline, count_, reading_), &pipeline)) {
            return WriteFailed(output);
        }
        // Brings the kept records out before the wait for new ones, which may be long.
        if (!output.Flush()) return WriteFailed(output);
        // Without -f or -F the work ends here. Close can still fail, and then its result counts as
        // a write error.
        if (!follow_ && !awaiting) return output.Close() ? kOk : WriteFailed(output);
        return Follow(&pipeline, &output);
    }

private:
    int Follow(RecordPipeline* pipeline, OutputFile* output) {
        StopOnSignals();
        const bool awaiting = selection_.awaitNames;
        FollowOptions options;
        options.reportSkips = true;
        options.mergeByTime = true;
        // With --all or -F more processes may come, so following goes on when no ring is left;
        // otherwise it ends with the last process.
        options.keepRunning = selection_.all || awaiting;
        bool lost = false;
        FollowHooks hooks;
        // Called when a followed ring comes to its end. It returns null in each case, so no ring
        // takes the old one's place directly; a successor comes in through TakeUpNew.
        hooks.onEnd = [this, &lost, awaiting](Ring& ended, RingEnd why) -> std::unique_ptr<Ring> {
            const int pid = ended.Origin().pid;
            scan_.GiveUp(pid);
            // An unreadable ring is not the same as an ended process: no message about the end, no
            // waiting for a successor, and the exit code becomes kFailed once following stops.
            if (why == RingEnd::kUnreadable) {
                lost = true;
                return nullptr;
            }
            std::fprintf(stderr, "tqlogctl: process %d has ended\n", pid);
            // With --all the selection covers later processes already. Without an executable name
            // there is nothing to wait for.
            if (awaiting && !selection_.all && !ended.Origin().exe.empty()) {
                std::fprintf(stderr, "tqlogctl: waiting for the next process named \"%s\"\n",
                             EscapeName(ended.Origin().exe).c_str());
                set_.Await(ended.Origin().exe);
            }
            return nullptr;
        };
        // Processes that start later are looked for when they may belong to
        // the selection.
        Follower* follower = nullptr;
        // The hook has to exist before the Follower it works on, so it captures this pointer by
        // reference and finds it filled in by the time Run calls it.
        if (selection_.all || awaiting) {
            hooks.afterRound = [this, &follower] {
                // No new processes are taken up after a stop was requested, and the process list
                // is searched only when a scan is due, not in each round.
                if (!StopRequested() && scan_.Due()) TakeUpNew(follower);
                return true;
            };
        }
        Follower following(pipeline, options, hooks);
        follower = &following;
        for (auto& ring : set_.Rings()) following.Add(std::move(ring));
        // The follower owns the rings now and the moved-from pointers left here are null, so they
        // are removed before anything can go through them.
        set_.Rings().clear();
        const int code = following.Run();
        // Close is tried only after a clean run. When the output has no error text the failure
        // came from elsewhere, and the exit code is returned without a message.
        if (code != kOk || !output->Close()) return output->Error().empty() ? kFailed : WriteFailed(*output);
        return lost ? kFailed : kOk;
    }

    // Processes that started while following and belong to the selection:
    // followed from their first record.
    void TakeUpNew(Follower* follower) {
        // The scan proposes process ids and Wants keeps those of the selection, including names
        // added by Await after a process ended.
        for (int pid : scan_.Candidates(*follower, [this](int each) { return set_.Wants(each); })) {
            std::unique_ptr<Ring> ring;
            int code = TryOpenRing(pid, &ring);
            // A host just starting may not have its block ready yet: the next
            // scan tries again.
            if (code == kNoControlBlock) continue;
            // Any other failure is taken as lasting: the pid is given up, where a missing control
            // block above leaves it open for the next scan.
            if (code != kOk) {
                scan_.GiveUp(pid);
                continue;
            }
            // With --all processes may come and go often, so only -F announces them.
            if (!selection_.all) std::fprintf(stderr, "tqlogctl: following process %d\n", pid);
            // Begins with the oldest record kept, so what the process logged between its start and
            // this scan is printed too.
            ring->Rewind();
            follower->Add(std::move(ring));
        }
    }

    RingSelection selection_;
    std::string lines_;  // none given: 10, or all after a cursor
    bool follow_ = false;
    RecordOptions records_;
    ReadingOptions reading_;
    // The parsed form of lines_: -1 for all, 0 for none. Set in Check.
    long count_ = 0;
    RecordFilter filter_;
    FormatOptions format_;
    // Holds the opened rings until Follow hands them over, and after that still answers which
    // later processes are wanted.
    RingSet set_;
    ProcessScan scan_;
};

// Writes every kept record that passes the filters once, to a file or to standard output. The
// arguments mix processes and a file name, so Check sorts them out before anything is opened.
class DumpCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Appends every record kept in the processes' rings that passes the filters to FILE (a missing last "
            "directory is created), or writes them to standard output (no FILE, or -), the records of several "
            "processes merged by time, each line naming its process (EXE[PID]). Of two or more arguments (one "
            "with --all) the last is FILE unless it is a process id or the name of a publishing process; with "
            "--all the others are executable names. An empty name is no file (exit code 1); a failed "
            "write ends it with exit code 1 and the system's reason.",
            80));
        command->add_option("PROCESS", arguments_, "Process ids or executable names, then the file to append to "
                                                    "(- or none: standard output)")
            ->type_name("");
        command->add_flag("--all", selection_.all, kAllHelp);
        AddRecordOptions(command, &records_);
        AddReadingOptions(command, &reading_);
    }

    int Check() override {
        int code = CheckReadingOptions(&reading_);
        if (code != kOk) return code;
        // Must come before the colour is settled below, since that depends on whether the records
        // go to a file.
        SplitArguments();
        if (fileGiven_ && file_.empty()) {
            // As for cp or a shell redirection: no file has that name.
            std::fprintf(stderr, "tqlogctl dump: an empty name is no file\n");
            return kFailed;
        }
        toStandardOutput_ = !fileGiven_ || file_ == "-";
        // With a file as the target auto means no colour, even when the command itself runs in a
        // terminal.
        return ResolveRecordOptions(records_, static_cast<std::int64_t>(std::time(nullptr)),
                                    toStandardOutput_ && StandardOutputIsTerminal(), &filter_, &format_);
    }

    int Run(CommandContext&) override {
        // The rings are opened before the file, so a wrong process name does not leave a new empty
        // file behind.
        int code = set_.Open(selection_);
        if (code == kOk) code = set_.CheckFilterModules(filter_);
        if (code != kOk) return code;
        format_.showProcess = set_.Several();
        OutputFile output;
        if (toStandardOutput_) {
            output.UseStandardOutput();
        } else {
            MakeParentDirectory(file_);
            // Text, as the library's own dump writes it.
            if (!output.Open(file_, true, true)) return WriteFailed(output);
        }
        RecordPipeline pipeline(filter_, TextFormatter(format_), &output);
        // The -1 asks for all records. Close belongs to the test because buffered text may reach
        // the file only then, and a full disk would otherwise go unnoticed.
        if (!WriteAll(ReadKept(set_.Rings(), pipeline, -1, reading_), &pipeline) || !output.Close()) {
            return WriteFailed(output);
        }
        // Only for a file: on standard output this line would end up among the records.
        if (!toStandardOutput_) {
            std::string from;
            for (const auto& ring : set_.Rings()) from += (from.empty() ? "" : ", ") + std::to_string(ring->Origin().pid);
            std::printf("process%s %s: %llu records appended to %s\n", set_.Rings().size() == 1 ? "" : "es",
                        from.empty() ? "(none)" : from.c_str(), static_cast<unsigned long long>(pipeline.Written()),
                        file_.c_str());
        }
        return kOk;
    }

private:
    // The processes and the file among the arguments (see the footer).
    void SplitArguments() {
        // Everything counts as a process at first; the last argument is taken off again below once
        // it proves to be the file.
        selection_.processes = arguments_;
        // One argument alone names a process, as in "dump 4711"; with --all no process needs
        // naming, so a single argument may be the file.
        const std::size_t minimum = selection_.all ? 1 : 2;
        if (arguments_.size() < minimum) return;
        const std::string& last = arguments_.back();
        int pid = 0;
        // "-" is never looked up as a process. Otherwise a pid or the name of a publishing process
        // wins: "dump 4711 4712" reads two processes to standard output, while "dump 4711 out.log"
        // appends to out.log if no publishing process has that name.
        if (last != "-" && (ParsePid(last, &pid) || !ProcessesNamed(last).empty())) return;
        file_ = last;
        fileGiven_ = true;
        // Removes the file from the copy only, so the reference into arguments_ stays valid.
        selection_.processes.pop_back();
    }

    // The raw arguments as CLI11 collected them; SplitArguments fills selection_ and file_ from
    // them.
    std::vector<std::string> arguments_;
    RingSelection selection_;
    ReadingOptions reading_;
    std::string file_;         // none or "-": standard output
    bool fileGiven_ = false;   // FILE was named, if only as ""
    // Worked out in Check from fileGiven_ and file_; Run goes by this flag alone.
    bool toStandardOutput_ = true;
    RecordOptions records_;
    RecordFilter filter_;
    FormatOptions format_;
    RingSet set_;
};

}  // namespace

// The caller sees only the Command interface, as the class itself is local to this file.
std::unique_ptr<Command> MakeTailCommand() {
    return std::make_unique<TailCommand>();
}

std::unique_ptr<Command> MakeDumpCommand() {
    return std::make_unique<DumpCommand>();
}

}  // namespace tqlogctl
