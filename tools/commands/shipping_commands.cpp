// record and forward: the records of a process kept beyond its ring, in a
// file or in syslog.
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/command.h"
#include "commands/help_format.h"
#include "commands/record_options.h"
#include "output/output_file.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "records/follow.h"
#include "records/pipeline.h"
#include "records/process_select.h"
#include "records/cursor.h"
#include "shipping/forwarder.h"
#include "shipping/resume_state.h"
#include "shipping/syslog_message.h"

namespace tqlogctl {

namespace {

// The recorder's file as the end of the pipeline, with a checkpoint (the
// resume point saved) after every so many records.
class CheckpointedOutput : public RecordOutput {
public:
    // The file is borrowed and must outlive this object. The checkpoint runs inside Write, on the
    // same call stack as the pipeline that is writing.
    CheckpointedOutput(OutputFile* file, std::function<void()> checkpoint)
        : file_(file), checkpoint_(std::move(checkpoint)) {}
    bool Write(const std::string& bytes) override {
        // A failed write returns before the count, so no checkpoint is taken on the strength of a
        // record that did not get out.
        if (!file_->Write(bytes)) return false;
        // The 255th successful write leaves the count at 255; the 256th reaches the limit, sets it
        // back to 0 and calls the checkpoint after its own bytes were written.
        if (++sinceCheckpoint_ >= kCheckpointEvery) {
            sinceCheckpoint_ = 0;
            checkpoint_();
        }
        return true;
    }
    bool EndOfBatch() override { return file_->EndOfBatch(); }

private:
    static constexpr unsigned kCheckpointEvery = 256;
    OutputFile* file_;
    std::function<void()> checkpoint_;
    unsigned sinceCheckpoint_ = 0;
};

// The flight recorder: every kept record into a file, then each new one as
// it arrives, until the process ends; the ring is held meanwhile, so that it
// outlives its process.
class RecordCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Writes every record kept in the process's ring that passes the filters to FILE, then appends each "
            "new record as it arrives, one whole line per write, until the process ends (normally or by a crash: "
            "its last records are in FILE then) or the recorder is interrupted; it holds the ring meanwhile, so "
            "that it outlives its process. FILE is emptied first unless -a or --state is given. With --state, "
            "the cursor of the last record written (after it is on the disk) is kept in STATE, and a recorder "
            "started again with the same STATE goes on after it: no record twice, none left out while the ring "
            "still holds it. Records the writer overwrote before they could be read are counted on standard "
            "error and make the exit status 1.",
            80));
        command->add_option("FILE", file_, "The file to write")->type_name("")->required();
        command->add_flag("-a,--append", append_, "Appends to FILE instead of emptying it first");
        command->add_option("--state", state_, "Keeps the resume point in STATE; appends to FILE")
            ->type_name("STATE");
        AddRecordOptions(command, &records_);
    }

    // Turns the raw options into filter_ and format_, which Run hands to the pipeline, so it has
    // to succeed before Run is called.
    int Check() override {
        return ResolveRecordOptions(records_, static_cast<std::int64_t>(std::time(nullptr)), false, &filter_,
                                    &format_);
    }

    // Works in a fixed order: load the state, cut the file back, open it, save the starting size,
    // place the ring at the resume point, then follow until the end. context.ring must already
    // hold a ring; its ownership passes to the follower. Setup errors, a failed run and a failed
    // close return kFailed, and so do lost records and an unreadable ring after an otherwise
    // complete run.
    int Run(CommandContext& context) override {
        ResumeState resume;
        std::string error;
        if (!state_.empty() && !resume.Load(state_, &error)) {
            std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
            return kFailed;
        }
        // Lines written after the last resume point are written again: the
        // file goes back to its size then.
        if (resume.OutputSize() >= 0 && !TruncateFile(file_, resume.OutputSize(), &error)) {
            std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
            return kFailed;
        }
        OutputFile output;
        // Opened after the cut, and for appending whenever a state is given, since emptying the
        // file would throw away what the resume point covers. For example, with a saved size of
        // 4096 and a file of 5000 bytes, the last 904 bytes are gone by now and new lines start at
        // 4096.
        if (!output.Open(file_, append_ || !state_.empty(), false)) {
            std::fprintf(stderr, "tqlogctl: %s\n", output.Error().c_str());
            return kFailed;
        }
        // One whole line per write: a tail -f of the file never sees half a line.
        output.FlushEachWrite();
        // The size the file starts with is a resume point too: a recorder
        // killed before its first checkpoint leaves nothing twice.
        if (!state_.empty()) {
            resume.SetOutputSize(output.Size());
            resume.MarkChanged();
            if (!resume.Save(&error)) {
                std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
                return kFailed;
            }
        }
        // A plain pointer, because the unique_ptr is moved into the follower below while the
        // checkpoints still need the ring. It is set to null when the ring ends.
        Ring* ring = context.ring.get();
        // Copied now: the summary at the end needs the pid when the ring may no longer exist.
        const int pid = ring->Origin().pid;
        unsigned lostBefore = 0;
        // The lookup takes the start of the region as well as the pid, since the system can give
        // the same pid to a later process whose ring has nothing to do with the saved cursor.
        const Cursor* cursor = resume.Find(pid, ring->Origin().regionStart);
        // Without a cursor, or when SeekAfter cannot place the ring behind it, reading starts over
        // from Rewind. The null test comes first because the cursor is dereferenced right after
        // it.
        if (cursor == nullptr || !ring->SeekAfter(*cursor, &lostBefore)) ring->Rewind();
        bool stateFailed = false;
        // The resume point moves only once what it covers is on the disk.
        auto keepState = [&](Ring& read) {
            // Does nothing without a state file, after an earlier failure, or when Set reports
            // that there is no new cursor to keep. The last case spares a sync and a save in
            // rounds that read nothing.
            if (state_.empty() || stateFailed || !resume.Set(read.LastCursor())) return;
            // Sync, then size, then Save. Were the state saved first, a crash in between could
            // leave a cursor past records that never reached the disk, and the next run would skip
            // them.
            if (!output.Sync()) {
                stateFailed = true;
                return;
            }
            resume.SetOutputSize(output.Size());
            if (!resume.Save(&error)) {
                std::fprintf(stderr, "tqlogctl: %s\n", error.c_str());
                // Stays set, so no later checkpoint tries again, and the message is printed once.
                stateFailed = true;
            }
        };
        // After every round, and within a long round too: a recorder killed
        // then writes again only what came after the last checkpoint.
        auto checkpoint = [&] {
            // The pointer is null once the ring has ended; onEnd has kept its last cursor by then,
            // so a later call has nothing to do.
            if (ring != nullptr) keepState(*ring);
        };
        // The checkpoint holds references to the locals above, and the pipeline holds a pointer to
        // this object. All of them are declared before the follower so that they outlive it.
        CheckpointedOutput recorded(&output, checkpoint);
        RecordPipeline pipeline(filter_, TextFormatter(format_), &recorded);
        StopOnSignals();
        FollowOptions options;
        options.pollMs = kRecordPollMs;
        bool unreadable = false;
        FollowHooks hooks;
        hooks.afterRound = [&] {
            checkpoint();
            // Returns false once the resume point could not be kept, which tells the follower not
            // to go on as if it had been.
            return !stateFailed;
        };
        // The last cursor is kept while the ring is still there, and only then is the pointer
        // cleared. The empty result offers no other ring to follow in place of the ended one.
        hooks.onEnd = [&](Ring& ended, RingEnd why) {
            unreadable = unreadable || why == RingEnd::kUnreadable;
            keepState(ended);
            ring = nullptr;
            return std::unique_ptr<Ring>();
        };
        Follower follower(&pipeline, options, hooks);
        // From here the follower owns the ring and context.ring is empty; the plain pointer still
        // refers to the same object.
        follower.Add(std::move(context.ring));
        const int run = follower.Run();
        // Close is part of the test because an error can show up as late as the closing of the
        // file. It is not called here when the run itself has failed.
        if (run != kOk || !output.Close()) {
            // A state that could not be saved has said so already.
            if (!output.Error().empty()) std::fprintf(stderr, "tqlogctl: %s\n", output.Error().c_str());
            return kFailed;
        }
        // The resume point's own loss: the records after it that the writer
        // overwrote while no recorder ran are in the overwritten count.
        const std::uint64_t lost = follower.Overwritten();
        // lostBefore is a share of the total, not an addition to it: with 12 lost and lostBefore
        // at 5, the line says 12 were lost, 5 of them while no recorder ran, which leaves 7 for
        // this run.
        if (lost != 0) {
            std::fprintf(stderr, "tqlogctl record: process %d: recorded %llu records; %llu were lost (overwritten "
                                 "in the ring before they were read; %u of them while no recorder ran)\n",
                         pid, static_cast<unsigned long long>(pipeline.Written()),
                         static_cast<unsigned long long>(lost), lostBefore);
        }
        // The condition is the whole "or": either an unreadable ring or a single lost record makes
        // the exit status a failure, even though the file was written and closed without error.
        return unreadable || lost != 0 ? kFailed : kOk;
    }

private:
    // The recorder looks at the ring this often: a host that logs fast
    // overwrites less before it is read.
    static constexpr int kRecordPollMs = 20;

    std::string file_;
    bool append_ = false;
    std::string state_;
    // Holds the options as given; Check derives the two fields below from it.
    RecordOptions records_;
    RecordFilter filter_;
    FormatOptions format_;
};

// The values as typed on the command line. Run translates them into the ForwardOptions that the
// forwarder takes, so the target and the facility are still unchecked text here.
struct ForwardCommandOptions {
    std::vector<std::string> processes;  // pids or names; with --all, names only
    bool all = false;
    std::string target;
    std::string facility = "user";
    std::size_t buffer = 10000;
    bool fromStart = false;
    std::string state;
    RelpTls tls;
};

// Checks and translates the options, then leaves the work to RunForwarder. Unlike the recorder it
// does not use the command context: it finds its processes itself, since there can be several or,
// with all set, none yet.
class ForwardCommand : public Command {
public:
    void Declare(CLI::App* command, CommandContext*) override {
        command->footer(WrapText(
            "Sends each new record of the processes as an RFC 5424 syslog message to TARGET: udp://HOST[:PORT], "
            "tcp://HOST[:PORT] (octet-counted frames, RFC 6587), relp://HOST[:PORT] or relp+tls://HOST[:PORT] "
            "(RELP: the receiver answers every message, and one is given up only once it has; port 2514 when left "
            "out) or unix:PATH (a datagram socket such as /dev/log); for udp and tcp the port is 514 when left out. "
            "The target is resolved and connected before any record is read: exit status 2 with the reason when "
            "it cannot be. Severity from the level (TRACE, DEBUG 7; INFO 6; WARN 4; ERROR 3; FATAL "
            "2), APP-NAME the executable, PROCID the pid, MSGID the module, structured data [tqlog@32473 module file "
            "line]. Without --all it ends when the processes have ended; --all follows every process that publishes "
            "a ring (with NAMEs, those of these executables), those that start later included, until interrupted. "
            "While the target cannot take messages, up to --buffer are kept and the oldest beyond that dropped; "
            "the records lost (dropped, overwritten in the ring before they were read, or sent over TCP just before "
            "the receiver went away) are counted per process on standard error and make the exit status 1; a "
            "summary line ends the run. With --state, the cursor of each process's last delivered record (answered, "
            "over RELP) is kept in STATE, and a forwarder started again with it goes on after it; processes without "
            "one are then sent from their first record. Not available on Windows.",
            80));
        command->add_option("PROCESS", options_.processes, "Process ids or executable names")->type_name("");
        command->add_flag("--all", options_.all, "Every publishing process, now and later");
        command->add_option("--to", options_.target, "Where the messages go")->type_name("TARGET")->required();
        command->add_option("--facility", options_.facility,
                            "user (the default), daemon, local0 to local7, another syslog.conf name, or 0 to 23")
            ->type_name("NAME");
        // PositiveNumber refuses 0 during parsing, so the forwarder always has room for at least
        // one message.
        command->add_option("--buffer", options_.buffer, "Messages kept while the target cannot take them (10000)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
        command->add_flag("--from-start", options_.fromStart,
                          "Also the records the rings keep from before the forwarder started");
        command->add_option("--state", options_.state, "Keeps the resume points in STATE")->type_name("STATE");
        command->add_option("--tls-ca-cert", options_.tls.caCert, "relp+tls: the CA certificate file")
            ->type_name("FILE");
        command->add_option("--tls-my-cert", options_.tls.myCert, "relp+tls: this side's certificate file")
            ->type_name("FILE");
        command->add_option("--tls-my-private-key", options_.tls.myPrivKey, "relp+tls: this side's private key file")
            ->type_name("FILE");
        // IsMember looks only at a value that was given. Without the option authMode keeps its
        // initial value, and SettleRelpTls receives that.
        command->add_option("--tls-auth-mode", options_.tls.authMode,
                            "relp+tls: how the receiver's certificate is checked: certvalid (against the CA; the default), "
                            "name (also its name, the default with --tls-permitted-peer), fingerprint, or anon (not at "
                            "all)")
            ->type_name("MODE")
            ->check(CLI::IsMember({"anon", "fingerprint", "name", "certvalid"}));
        // The target is a list, so each use of the option adds to it instead of replacing the one
        // before.
        command->add_option("--tls-permitted-peer", options_.tls.permittedPeers,
                            "relp+tls: a name or fingerprint the receiver's certificate must have (again for more)")
            ->type_name("PEER");
    }

    // Every check comes before RunForwarder, so a mistyped target, facility or process name ends
    // the command before forwarding starts. Bad options give kUsage; a process that cannot be
    // resolved gives the code from ResolveProcess.
    int Run(CommandContext&) override {
        ForwardOptions forward;
        std::string error;
        if (!ParseSyslogTarget(options_.target, &forward.target, &error)) {
            std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
            return kUsage;
        }
        if (!ParseFacility(options_.facility, &forward.facility)) {
            std::fprintf(stderr, "tqlogctl forward: \"%s\" is not a facility\n", options_.facility.c_str());
            return kUsage;
        }
        forward.all = options_.all;
        forward.buffer = options_.buffer;
        forward.fromStart = options_.fromStart;
        forward.statePath = options_.state;
        forward.tls = options_.tls;
        const bool tlsOptions = !options_.tls.caCert.empty() || !options_.tls.myCert.empty() ||
                                !options_.tls.myPrivKey.empty() || !options_.tls.authMode.empty() ||
                                !options_.tls.permittedPeers.empty();
        if (tlsOptions && !forward.target.tls) {
            std::fprintf(stderr, "tqlogctl forward: the --tls options are for a relp+tls:// target\n");
            return kUsage;
        }
        // Runs only for a TLS target, after the mismatch check, and may change forward.tls, which
        // is a copy; options_ stays as typed.
        if (forward.target.tls && !SettleRelpTls(&forward.tls, &error)) {
            std::fprintf(stderr, "tqlogctl forward: %s\n", error.c_str());
            return kUsage;
        }
        if (options_.all) {
            for (const std::string& name : options_.processes) {
                int pid = 0;
                // Only the result of ParsePid matters here; the number is dropped. An argument
                // such as 1234 is refused, while a name goes into forward.names. No arguments
                // leave that list empty, which stands for every publishing process.
                if (ParsePid(name, &pid)) {
                    std::fprintf(stderr, "tqlogctl forward: --all takes executable names, not process ids\n");
                    return kUsage;
                }
                forward.names.push_back(name);
            }
        } else {
            if (options_.processes.empty()) {
                std::fprintf(stderr, "tqlogctl forward: needs one or more processes, or --all\n");
                return kUsage;
            }
            for (const std::string& process : options_.processes) {
                int pid = 0;
                // Names and ids both become pids here, once. The first one that fails ends the
                // command, so it never forwards just a part of what was asked for.
                int code = ResolveProcess(process, &pid);
                if (code != kOk) return code;
                forward.processIds.push_back(pid);
            }
        }
        // Comes after the checks and before the call that keeps running, so that the handling of
        // stop signals is in place when forwarding begins.
        StopOnSignals();
        return RunForwarder(forward);
    }

private:
    ForwardCommandOptions options_;
};

}  // namespace

// This function and the next are the way in from outside: both classes are local to this file, and
// the caller owns the object it gets.
std::unique_ptr<Command> MakeRecordCommand() {
    return std::make_unique<RecordCommand>();
}

std::unique_ptr<Command> MakeForwardCommand() {
    return std::make_unique<ForwardCommand>();
}

}  // namespace tqlogctl
