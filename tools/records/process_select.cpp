/*
 * Turns a pid or a name into an attached ring. OpenProcess resolves the text to one pid and passes
 * it to OpenProcessId, which attaches, checks for a ring if one is needed and names the
 * executable. The step that fails prints its own message, so OpenProcess only passes the code on.
 * *ring is assigned on success alone.
 */
#include "records/process_select.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>


#include "exit_codes.h"
#include "platform/process_info.h"
#include "records/escape.h"
#include "records/record_filter.h"
#include "shm/region_lookup.h"

namespace tqlogctl {

std::vector<int> FindPublishingProcesses() {
    std::vector<int> found;
    for (std::uint32_t pid : tqlog::ProcessesWithRegionNames()) {
        if (ProcessAlive(static_cast<int>(pid))) found.push_back(static_cast<int>(pid));
    }
    return found;
}

bool ParsePid(const std::string& text, int* pid) {
    // Ten characters are enough for 2147483647 and keep strtoll from overflowing; 9999999999 gets
    // past here and is refused by the range check.
    if (text.empty() || text.size() > 10) return false;
    for (char c : text) {
        // Refuses the sign and leading spaces that strtoll would take.
        if (c < '0' || c > '9') return false;
    }
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value <= 0 || value > 0x7FFFFFFF) return false;
    *pid = static_cast<int>(value);
    return true;
}

bool ExecutableNameMatches(const std::string& executable, const std::string& asked) {
    if (executable.empty()) return false;
    if (executable == asked) return true;
    const std::size_t suffix = 4;
    // Only the ending is compared without regard to case: app.EXE answers to app, but not to APP.
    // A name that is nothing but .exe has no stem and is left out.
    return executable.size() > suffix && LowerCase(executable.substr(executable.size() - suffix)) == ".exe" &&
           executable.compare(0, executable.size() - suffix, asked) == 0;
}

std::vector<int> ProcessesNamed(const std::string& name) {
    std::vector<int> named;
    for (int pid : FindPublishingProcesses()) {
        if (ExecutableNameMatches(ExecutableName(pid), name)) named.push_back(pid);
    }
    return named;
}

int ResolveProcess(const std::string& pidOrName, int* pid) {
    // Digits in range are taken as a pid even if an executable bears that name; whether it runs is
    // not checked here.
    if (ParsePid(pidOrName, pid)) return kOk;
    // Digits and signs that ParsePid refused, such as 0, -5 or 99999999999, are reported as a bad
    // pid instead of being looked up as a name.
    if (!pidOrName.empty() && pidOrName.find_first_not_of("-+0123456789") == std::string::npos) {
        std::fprintf(stderr, "tqlogctl: %s is not a process id (1 to 2147483647)\n", pidOrName.c_str());
        return kUsage;
    }
    std::vector<int> named = ProcessesNamed(pidOrName);
    if (named.size() == 1) {
        *pid = named[0];
        return kOk;
    }
    if (named.empty()) {
        std::fprintf(stderr, "tqlogctl: no running process named \"%s\" publishes a control block\n",
                     EscapeName(pidOrName).c_str());
        return kNoControlBlock;
    }
    std::string pids;
    for (int each : named) pids += " " + std::to_string(each);
    std::fprintf(stderr, "tqlogctl: %zu processes are named \"%s\"; give one of their pids:%s\n", named.size(),
                 EscapeName(pidOrName).c_str(), pids.c_str());
    return kUsage;
}

AttachTrouble WhyNotAttached(int pid) {
    const std::string process = "process " + std::to_string(pid);
    tqlog::RegionDiagnosis diagnosis = tqlog::DiagnoseRegion(static_cast<std::uint32_t>(pid));
    switch (diagnosis.trouble) {
    case tqlog::RegionTrouble::kRefused:
        return {kAccessRefused,
                "access to the control block of " + process +
                    " refused (it is open to its owner, to root or an administrator, and to its access group only)",
                "no access"};
    case tqlog::RegionTrouble::kHeldByOthers:
        // The host then runs on a private block that no reader sees.
        return {kNoControlBlock,
                process + "'s names are held by another user (uid " + diagnosis.holder +
                    "); its records cannot be read",
                "names held by uid " + diagnosis.holder};
    case tqlog::RegionTrouble::kInvalid:
    case tqlog::RegionTrouble::kMissing:
        break;
    }
    return {kNoControlBlock, process + " has no control block", "invalid"};
}

namespace {

// The reader must be attached by now; a ring size of 0 is taken as a process that writes to a text
// sink.
bool KeepsRing(Ring& ring) {
    return ring.Reader()->GetRingSize() > 0;
}

int ReportNoRing(int pid) {
    std::fprintf(stderr,
                 "tqlogctl: process %d keeps no ring: it writes its records to a text sink (console, "
                 "debugger output or rolling files, as its TQLogConf.ini says; see 'tqlogctl config show')\n",
                 pid);
    return kFailed;
}

}  // namespace

int OpenProcessId(int pid, Needs needs, std::unique_ptr<Ring>* ring) {
    // Held locally until each step has passed, so an early return releases the reader and leaves
    // *ring alone.
    std::unique_ptr<Ring> opened = Ring::Create();
    if (opened == nullptr) {
        std::fprintf(stderr, "tqlogctl: the library gave no reader\n");
        return kFailed;
    }
    if (!opened->Attach(pid)) {
        AttachTrouble trouble = WhyNotAttached(pid);
        std::fprintf(stderr, "tqlogctl: %s\n", trouble.sentence.c_str());
        return trouble.code;
    }
    if (needs == Needs::kRing && !KeepsRing(*opened)) return ReportNoRing(pid);
    opened->SetExecutable(ExecutableName(pid));
    *ring = std::move(opened);
    return kOk;
}

int TryOpenRing(int pid, std::unique_ptr<Ring>* ring) {
    std::unique_ptr<Ring> opened = Ring::Create();
    if (opened == nullptr) return kFailed;
    // Gives this code for every cause, refused access included, since WhyNotAttached is not asked.
    if (!opened->Attach(pid)) return kNoControlBlock;
    if (!KeepsRing(*opened)) return kFailed;
    opened->SetExecutable(ExecutableName(pid));
    *ring = std::move(opened);
    return kOk;
}

int OpenProcess(const std::string& pidOrName, Needs needs, std::unique_ptr<Ring>* ring) {
    int pid = 0;
    int code = ResolveProcess(pidOrName, &pid);
    if (code == kOk) code = OpenProcessId(pid, needs, ring);
    // A name that was asked for names the records when the executable's
    // own cannot be read.
    int asPid = 0;
    // code is tested first, as *ring may be null otherwise. ParsePid serves only to tell a name
    // from a number, so a pid never becomes the executable's name.
    if (code == kOk && (*ring)->Origin().exe.empty() && !ParsePid(pidOrName, &asPid)) {
        (*ring)->SetExecutable(pidOrName);
    }
    return code;
}

}  // namespace tqlogctl
