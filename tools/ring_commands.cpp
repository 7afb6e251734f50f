/*
 * Runs the tail and dump commands: one parser entry and one run function for each. Both run
 * functions go through Prepare first, which turns the options into a filter and a format and
 * attaches the reader; only then may they move that shared reader with Rewind or SeekToEnd.
 * ReadAvailable then pushes the records one by one into a callback that filters, formats and
 * writes them, and a callback that returns false stops the walk. Records go to the OutputFile,
 * messages about them to standard error.
 */
#include "ring_commands.h"

#include <cstdio>
#include <ctime>
#include <deque>

#include <CLI/CLI.hpp>

#include "ctl_platform.h"
#include "escape.h"
#include "exit_codes.h"
#include "help_format.h"
#include "module_lookup.h"
#include "output_file.h"
#include "process_select.h"
#include "record_stream.h"

namespace tqlogctl {

namespace {

constexpr const char kProcessHelp[] = "A process id, or the executable name of one publishing process";

// The count of -n: a number, or "all" (-1).
bool ParseLineCount(const std::string& text, long* count) {
    // A typed number can't be negative, since the check below refuses a minus sign, so -1 is free
    // to stand for "all".
    if (text == "all") {
        *count = -1;
        return true;
    }
    // Nine digits at most keep the value at 999999999 or less, which fits a 32-bit long, so stol
    // can't throw. "0" passes and gives 0; "" and "+5" are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *count = std::stol(text);
    return true;
}

// Every module the filter names must exist in the process, so that a
// mistyped name is told rather than showing nothing.
int CheckFilterModules(ITQLOGReader* reader, int pid, const RecordFilter& filter) {
    // Stops at the first unknown name and returns what ReportUnknownModule gives as the exit code.
    // The names are looked up through the reader, so it has to be attached already.
    for (const std::string& name : filter.Modules()) {
        unsigned char module = 0;
        if (!FindModule(reader, name, &module)) return ReportUnknownModule(reader, pid, name);
    }
    return kOk;
}

// The steps common to tail and dump: the process by pid or name, attached,
// with a ring, and the filter and format from the options. A name that no
// process has yet is waited for when waitForName is set (tail -F); *waited
// tells that it was.
int Prepare(const std::string& process, const RecordOptions& records, bool toTerminal, bool waitForName,
            RecordSource* source, RecordFilter* filter, FormatOptions* format, bool* waited) {
    *waited = false;
    // The options come first, so that a bad one ends the command before it waits for or attaches
    // to a process.
    int code = ResolveRecordOptions(records, static_cast<std::int64_t>(std::time(nullptr)), toTerminal, filter, format);
    if (code != kOk) return code;
    int pid = 0;
    // Waits only for a name that no process has at this moment. A pid, or a name already in use,
    // takes the other branch even under -F.
    if (waitForName && !ParsePid(process, &pid) && ProcessesNamed(process).empty()) {
        std::fprintf(stderr, "tqlogctl: waiting for a process named \"%s\"\n", EscapeName(process).c_str());
        StopOnInterrupt();
        pid = WaitForProcessNamed(process, 0);
        // A wait that ends without a process is no error: kOk goes back with source->pid still 0,
        // and the caller has to test for that before it reads.
        if (pid == 0) return kOk;
        *waited = true;
    } else {
        code = ResolveProcess(process, &pid);
        if (code != kOk) return code;
    }
    ITQLOGReader* reader = nullptr;
    code = AttachProcess(pid, &reader);
    if (code != kOk) return code;
    code = RequireRing(reader, pid);
    if (code != kOk) return code;
    // Comes after the attach because the module names are those of the attached process.
    code = CheckFilterModules(reader, pid, *filter);
    if (code != kOk) return code;
    source->pid = pid;
    source->exe = ExecutableName(pid);
    int asPid = 0;
    // When the executable name can't be found, the name the user typed stands in for it. After a
    // pid such as "4711" there is no such name, and exe stays empty.
    if (source->exe.empty() && !ParsePid(process, &asPid)) source->exe = process;
    return kOk;
}

int WriteFailed(const OutputFile& output) {
    std::fprintf(stderr, "tqlogctl: %s\n", output.Error().c_str());
    return kFailed;
}

void ReportDamaged(StreamEnd end) {
    if (end == StreamEnd::kDamaged) std::fprintf(stderr, "tqlogctl: stopped at a damaged record\n");
}

}  // namespace

// The parser keeps references to the fields of options and fills them when it parses, so options
// must outlive app's parsing. The same holds for AddDumpCommand.
CLI::App* AddTailCommand(CLI::App* app, TailOptions* options) {
    CLI::App* tail = app->add_subcommand("tail", "Print the last records of a process's ring, and follow it");
    tail->footer(WrapText(
        "Prints the last 10 records kept in the process's ring that pass the filters, oldest first; -n N the "
        "last N, -n all every kept one. With -f it prints them (none with -n 0) and goes on printing new records "
        "until interrupted or the process ends; -F also waits for the next process of the same executable name "
        "and follows it. Records the writer overwrote before they could be read are counted on standard error.",
        80));
    tail->add_option("PROCESS", options->process, kProcessHelp)->type_name("")->required();
    // Bound as text because "all" is allowed too; RunTail turns it into a count and reports a bad
    // value itself.
    tail->add_option("-n,--lines", options->lines, "The last N records (default 10), or all")->type_name("N|all");
    tail->add_flag("-f,--follow", options->follow, "Goes on printing new records");
    tail->add_flag("-F", options->followName, "Like -f, and across restarts of the executable");
    AddRecordOptions(tail, &options->records);
    return tail;
}

CLI::App* AddDumpCommand(CLI::App* app, DumpOptions* options) {
    CLI::App* dump = app->add_subcommand("dump", "Write every kept record of a process's ring to a file");
    dump->footer(WrapText(
        "Appends every record kept in the process's ring that passes the filters to FILE (a missing last "
        "directory is created), or writes them to standard output (no FILE, or -). An empty name is no file (exit "
        "code 1); a failed write ends it with exit code 1 and the system's reason.",
        80));
    dump->add_option("PROCESS", options->process, kProcessHelp)->type_name("")->required();
    // The callback runs only when FILE is on the command line. It lets RunDump tell an empty name
    // from no name, which both leave options->file empty.
    dump->add_option("FILE", options->file, "The file to append to; - or none: standard output")
        ->type_name("")
        ->each([options](const std::string&) { options->fileGiven = true; });
    AddRecordOptions(dump, &options->records);
    return dump;
}

int RunTail(const TailOptions& options) {
    long count = 0;
    if (!ParseLineCount(options.lines, &count)) {
        std::fprintf(stderr, "tqlogctl tail: -n takes a number or \"all\", not \"%s\"\n", options.lines.c_str());
        return kUsage;
    }
    bool follow = options.follow || options.followName;
    RecordSource source;
    RecordFilter filter;
    FormatOptions format;
    bool waited = false;
    int code = Prepare(options.process, options.records, StandardOutputIsTerminal(), options.followName, &source,
                       &filter, &format, &waited);
    // A pid of 0 with kOk means that the wait of -F ended without a process, so there is nothing
    // to read.
    if (code != kOk || source.pid == 0) return code;
    // A process that started while -F waited for it: all its records are new.
    if (waited) count = -1;

    OutputFile output;
    output.UseStandardOutput();
    // A record the filter drops counts as handled and returns true; only a failed write returns
    // false and ends the walk.
    RecordSink print = [&](const TQLogRecord& record, const RecordSource& from) {
        return !filter.Matches(record) || output.Write(FormatRecord(record, from, format));
    };
    ITQLOGReader* reader = getTQLOGReader();
    unsigned reported = 0;
    StreamEnd end = StreamEnd::kEnd;
    if (count == 0) {
        // With nothing old to print, the reader goes behind the newest record, so that following
        // starts with what is written from now on.
        reader->SeekToEnd();
    } else if (count < 0) {
        reader->Rewind();
        end = ReadAvailable(print, source);
    } else {
        // The last count matching records: only they are kept while the
        // ring is read to its end.
        std::deque<TQLogRecord> last;
        reader->Rewind();
        end = ReadAvailable(
            [&](const TQLogRecord& record, const RecordSource&) {
                if (!filter.Matches(record)) return true;
                last.push_back(record);
                // With a count of 2 and matching records A, B and C, adding C makes three and A is
                // dropped, leaving B and C in ring order. Memory is thus bounded by the count and
                // not by the size of the ring.
                if (static_cast<long>(last.size()) > count) last.pop_front();
                return true;
            },
            source);
        for (const TQLogRecord& record : last) {
            if (!print(record, source)) break;
        }
    }
    // The old records are flushed before anything is said about skipped ones and before following
    // begins, which may go on for a long time.
    if (!output.Flush()) return WriteFailed(output);
    ReportSkipped(&reported);
    if (!follow) {
        ReportDamaged(end);
        return output.Close() ? kOk : WriteFailed(output);
    }

    StopOnInterrupt();
    FollowSettings settings;
    settings.sameName = options.followName;
    // Flushes after each batch, so that followed records show up as they arrive rather than when a
    // buffer fills. A failed flush is passed back as false.
    settings.afterBatch = [&output]() { return output.Flush(); };
    code = FollowRecords(source, settings, print);
    if (code != kOk || !output.Close()) return WriteFailed(output);
    return kOk;
}

int RunDump(const DumpOptions& options) {
    // Only a name given as "" ends here; a missing FILE means standard output.
    if (options.fileGiven && options.file.empty()) {
        // As for cp or a shell redirection: no file has that name.
        std::fprintf(stderr, "tqlogctl dump: an empty name is no file\n");
        return kFailed;
    }
    // Decided before Prepare, because whether the output is a terminal matters to the format only
    // when the records go to standard output.
    bool toStandardOutput = !options.fileGiven || options.file == "-";
    RecordSource source;
    RecordFilter filter;
    FormatOptions format;
    bool waited = false;
    int code = Prepare(options.process, options.records, toStandardOutput && StandardOutputIsTerminal(), false,
                       &source, &filter, &format, &waited);
    if (code != kOk) return code;

    OutputFile output;
    // The file is opened only after Prepare has succeeded, so a mistyped process or module name
    // creates no file.
    if (toStandardOutput) {
        output.UseStandardOutput();
    } else if (!output.OpenForAppend(options.file)) {
        return WriteFailed(output);
    }
    unsigned written = 0;
    getTQLOGReader()->Rewind();
    StreamEnd end = ReadAvailable(
        [&](const TQLogRecord& record, const RecordSource& from) {
            // Skipped by the filter and not counted: written holds only the records handed to the
            // output.
            if (!filter.Matches(record)) return true;
            ++written;
            return output.Write(FormatRecord(record, from, format));
        },
        source);
    // The callback returns false only for a failed write, so kStopped means just that. Close is
    // tested as well, since the last buffered bytes may fail only then. A damaged record is no
    // failure here: what came before it is kept, and the exit code stays kOk.
    if (end == StreamEnd::kStopped || !output.Close()) return WriteFailed(output);
    unsigned reported = 0;
    ReportSkipped(&reported);
    ReportDamaged(end);
    // The summary goes to standard output, so it is left out when the records went there, where it
    // would mix with them.
    if (!toStandardOutput) {
        std::printf("process %d: %u records appended to %s\n", source.pid, written, options.file.c_str());
    }
    return kOk;
}

}  // namespace tqlogctl
