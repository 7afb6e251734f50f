/*
 * Defines the record and forward subcommands and runs them. The two Add functions register the
 * options with CLI11, which writes the values into the options structs while it parses; the two
 * Run functions are called after that with the filled structs. Each Run function checks and
 * translates the options, returns an exit code at the first problem, and otherwise hands over to a
 * loop that runs until its work is done or g_stop is set. The signal handlers do nothing but set
 * that flag.
 */
#include "shipping_commands.h"

#include <csignal>
#include <cstdio>
#include <ctime>

#include <CLI/CLI.hpp>

#include "ctl_platform.h"
#include "exit_codes.h"
#include "forward.h"
#include "help_format.h"
#include "process_select.h"
#include "record.h"
#include "record_format.h"
#include "syslog_message.h"

namespace tqlogctl {

namespace {

// The type that a signal handler may write to; volatile makes the loop read it again each time. It
// is not reset, so a process runs one such command.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStop(int) {
    g_stop = 1;
}

// SIGINT and SIGTERM end the command after what it has in hand.
void StopOnSignals() {
    // These replace the default action, which would end the process in the middle of its work.
    std::signal(SIGINT, OnStop);
    std::signal(SIGTERM, OnStop);
}

}  // namespace

// The options are bound by pointer and filled in during the parse, so the struct has to outlive
// it. The returned subcommand belongs to app; the caller can use it to see whether it was chosen.
CLI::App* AddRecordCommand(CLI::App* app, RecordCommandOptions* options) {
    CLI::App* record = app->add_subcommand("record", "Flight recorder: keep a process's records in a file until it ends");
    record->footer(WrapText(
        "Writes every record kept in the process's ring that passes the filters to FILE, then appends each new "
        "record as it arrives, one whole line per write, until the process ends (normally or by a crash: its last "
        "records are in FILE then) or the recorder is interrupted; it holds the ring meanwhile, so that it outlives "
        "its process. FILE is emptied first unless -a is given. Records the writer overwrote before they could be "
        "read are counted on standard error.",
        80));
    record->add_option("PROCESS", options->process, "A process id, or the executable name of one publishing process")
        ->type_name("")
        ->required();
    record->add_option("FILE", options->file, "The file to write")->type_name("")->required();
    record->add_flag("-a,--append", options->append, "Appends to FILE instead of emptying it first");
    AddRecordOptions(record, &options->records);
    return record;
}

// As with record, the struct must live until the parse is over. The target and the facility are
// taken as plain text here and checked in RunForward, so a bad one is reported there and not by
// CLI11.
CLI::App* AddForwardCommand(CLI::App* app, ForwardCommandOptions* options) {
    CLI::App* forward = app->add_subcommand("forward", "Send the records of processes to syslog (RFC 5424)");
    forward->footer(WrapText(
        "Sends each new record of the processes as an RFC 5424 syslog message to TARGET: udp://HOST[:PORT], "
        "tcp://HOST[:PORT] (octet-counted frames, RFC 6587) or unix:PATH (a datagram socket such as /dev/log); "
        "the port is 514 when left out. Severity from the level (TRACE, DEBUG 7; INFO 6; WARN 4; ERROR 3; FATAL "
        "2), APP-NAME the executable, PROCID the pid, MSGID the module, structured data [tqlog@32473 module file "
        "line]. Without --all it ends when the processes have ended; --all follows every process that publishes "
        "a ring (with NAMEs, those of these executables), those that start later included, until interrupted. "
        "While the target cannot take messages, up to --buffer are kept and the oldest beyond that dropped; "
        "dropped and overwritten records are counted on standard error. Not available on Windows.",
        80));
    forward->add_option("PROCESS", options->processes, "Process ids or executable names")->type_name("");
    forward->add_flag("--all", options->all, "Every publishing process, now and later");
    forward->add_option("--to", options->target, "Where the messages go")->type_name("TARGET")->required();
    forward->add_option("--facility", options->facility,
                        "user (the default), daemon, local0 to local7, another syslog.conf name, or 0 to 23")
        ->type_name("NAME");
    // Zero and negative numbers are refused during the parse.
    forward->add_option("--buffer", options->buffer, "Messages kept while the target cannot take them (10000)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    forward->add_flag("--from-start", options->fromStart,
                      "Also the records the rings keep from before the forwarder started");
    return forward;
}

// Goes from the cheapest check to the costliest: the filter and format options, then the process,
// then its ring. The output file is not passed on until all of them have succeeded, so a wrong
// option or process name leaves an existing file as it is.
int RunRecord(const RecordCommandOptions& options) {
    RecordFilter filter;
    FormatOptions format;
    int code = ResolveRecordOptions(options.records, static_cast<std::int64_t>(std::time(nullptr)), false, &filter,
                                    &format);
    if (code != kOk) return code;
    RecordSource source;
    code = ResolveProcess(options.process, &source.pid);
    if (code != kOk) return code;
    ITQLOGReader* reader = nullptr;
    code = AttachProcess(source.pid, &reader);
    if (code != kOk) return code;
    code = RequireRing(reader, source.pid);
    if (code != kOk) return code;
    // Has to be filled in before the format function below is made, because that captures a copy
    // of source.
    source.exe = ExecutableName(source.pid);

    RecorderOptions recorder;
    recorder.processId = source.pid;
    recorder.path = options.file;
    recorder.append = options.append;
    // Both functions capture by value, so they stay valid however long the recorder keeps them.
    recorder.keep = [filter](const TQLogRecord& record) { return filter.Matches(record); };
    recorder.format = [source, format](const TQLogRecord& record) { return FormatRecord(record, source, format); };
    // Installed last: until here an interrupt ends the process at once, as nothing has been
    // started that needs finishing.
    StopOnSignals();
    return RunRecorder(recorder, &g_stop);
}

// The target and the facility are checked before the processes are looked up, so a usage error is
// reported even when no such process runs. The processes then take one of two ways: names are
// handed on as they are with --all, and resolved to process ids without it.
int RunForward(const ForwardCommandOptions& options) {
    ForwardOptions forward;
    std::string error;
    if (!ParseSyslogTarget(options.target, &forward.target, &error)) {
        std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
        return kUsage;
    }
    if (!ParseFacility(options.facility, &forward.facility)) {
        std::fprintf(stderr, "tqlogctl forward: \"%s\" is not a facility\n", options.facility.c_str());
        return kUsage;
    }
    forward.all = options.all;
    forward.buffer = options.buffer;
    forward.fromStart = options.fromStart;
    if (options.all) {
        // With --all a name also stands for processes that start later, so it is kept as a name
        // and not resolved here. A process id could match no later process, so it is refused. With
        // no names the list stays empty, which means every publishing process.
        for (const std::string& name : options.processes) {
            int pid = 0;
            if (ParsePid(name, &pid)) {
                std::fprintf(stderr, "tqlogctl forward: --all takes executable names, not process ids\n");
                return kUsage;
            }
            forward.names.push_back(name);
        }
    } else {
        if (options.processes.empty()) {
            std::fprintf(stderr, "tqlogctl forward: needs one or more processes, or --all\n");
            return kUsage;
        }
        // Each name or id is resolved once, now; a process that starts later under the same name
        // is not picked up. The first one that cannot be resolved ends the command before anything
        // is forwarded.
        for (const std::string& process : options.processes) {
            int pid = 0;
            int code = ResolveProcess(process, &pid);
            if (code != kOk) return code;
            forward.processIds.push_back(pid);
        }
    }
    StopOnSignals();
    // The loop gets the address of the flag, so a signal that arrives while it runs is seen there.
    return RunForwarder(forward, &g_stop);
}

}  // namespace tqlogctl
