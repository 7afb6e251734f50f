/*
 * Each call attaches its own reader to the process, works on its control block and returns a plain
 * ApiReply, so no state is shared between calls. Attached is the common way in: ListProcesses
 * passes over a process it cannot attach to, while ChangeModules and DumpRing answer 404 for it. A
 * change is parsed in full before the process is touched, then applied module by module with an
 * audit line for each attempt. ModulesJson describes the modules both in the list and after a
 * change.
 */
#include "serve/api.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/module_lookup.h"
#include "platform/process_info.h"
#include "records/escape.h"
#include "records/follow.h"
#include "records/levels.h"
#include "records/local_time.h"
#include "records/process_select.h"
#include "records/record_filter.h"

namespace tqlogctl {

namespace {

using Json = nlohmann::ordered_json;

// Compact output. Names come from other processes and may not be valid UTF-8; with the replace
// handler a bad byte becomes U+FFFD, where the default handler would throw.
std::string Dumped(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ApiReply JsonReply(const Json& json) {
    ApiReply reply;
    reply.body = Dumped(json);
    return reply;
}

// A reader attached to the process, or null when it publishes no block.
std::unique_ptr<Ring> Attached(int pid) {
    std::unique_ptr<Ring> ring = Ring::Create();
    if (ring == nullptr || !ring->Attach(pid)) return nullptr;
    // Callers read the name back through Origin().exe, for the list, the audit line and the name
    // of the download.
    ring->SetExecutable(ExecutableName(pid));
    return ring;
}

// A module's id is its position in ModuleNames. Levels and flags are read from the block at the
// time of the call, so a call after a change shows its effect.
Json ModulesJson(Ring& ring) {
    Json modules = Json::array();
    std::vector<std::string> names = ModuleNames(ring);
    for (std::size_t id = 0; id < names.size(); ++id) {
        const auto module = static_cast<unsigned char>(id);
        modules.push_back(Json{{"id", id},
                               {"name", names[id]},
                               {"level", LowerCase(LevelName(ring.Reader()->GetModuleLevel(module)))},
                               {"enabled", ring.Reader()->GetModuleEnabled(module) != 0}});
    }
    return modules;
}

// The change a body asks for.
struct Change {
    // The two set flags tell an absent key from a given value, since level 0 and enabled false are
    // both valid requests.
    bool setLevel = false;
    int level = 0;
    bool setEnabled = false;
    bool enabled = true;
};

// On false, *change may be half filled: {"level": "debug", "enabled": 1} stores the level before
// the second key fails. Use it only after true.
bool ParseChange(const std::string& body, Change* change, std::string* error) {
    // With exceptions off, malformed text gives a discarded value, which is no object either, so
    // it gets the same error as an array or a number.
    const Json json = Json::parse(body, nullptr, false);
    if (!json.is_object()) {
        *error = "the body is not a JSON object";
        return false;
    }
    if (json.contains("level")) {
        const Json& level = json["level"];
        // Numbers are turned into text so that ParseLevel handles both forms: 3 and "3" are the
        // same request. A negative number, a fraction, true or null is passed on as empty text.
        const std::string text = level.is_string() ? level.get<std::string>()
                                 : level.is_number_unsigned() ? std::to_string(level.get<unsigned>())
                                                              : "";
        if (!ParseLevel(text, &change->level)) {
            *error = "\"level\" is not a level (trace, debug, info, warn, error, fatal, off, or 0 to 6)";
            return false;
        }
        change->setLevel = true;
    }
    if (json.contains("enabled")) {
        if (!json["enabled"].is_boolean()) {
            *error = "\"enabled\" is not true or false";
            return false;
        }
        change->enabled = json["enabled"].get<bool>();
        change->setEnabled = true;
    }
    // Unknown keys are ignored, so {} and {"levl": 3} both end here instead of passing as a change
    // that does nothing.
    if (!change->setLevel && !change->setEnabled) {
        *error = "the body names neither \"level\" nor \"enabled\"";
        return false;
    }
    return true;
}

// The time is UTC, and gmtime_r fills a local buffer because server threads may audit at the same
// moment. The executable and module names pass through EscapeName, as they come from the other
// process and must not break up the line.
void Audit(const Requester& who, int pid, const std::string& exe, const std::string& what) {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof(when), "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stderr, "tqlogctl serve: audit %s %s token from %s: process %d (%s) %s\n", when, who.token,
                 who.peer.c_str(), pid, EscapeName(exe).c_str(), EscapeName(what).c_str());
    std::fflush(stderr);
}

}  // namespace

ApiReply ErrorReply(int status, const std::string& message) {
    ApiReply reply = JsonReply(Json{{"error", message}});
    reply.status = status;
    return reply;
}

ApiReply ListProcesses() {
    Json processes = Json::array();
    for (int pid : FindPublishingProcesses()) {
        std::unique_ptr<Ring> ring = Attached(pid);
        TQLogRegionInfo info{};
        // Another user's, or one still setting up its block.
        if (ring == nullptr || !ring->Info(&info)) continue;
        processes.push_back(Json{{"pid", pid},
                                 {"name", ring->Origin().exe},
                                 {"user", ProcessUser(pid)},
                                 {"start", IsoTime(info.startTime, 0)},
                                 {"sink", info.ringSize > 0 ? "ring" : "text"},
                                 {"ring_size", info.ringSize},
                                 {"modules", ModulesJson(*ring)}});
    }
    return JsonReply(processes);
}

// The body is checked first, so a bad body for an unknown pid gives 400, not 404. With "all" the
// modules are changed in id order and the first refusal ends the call; changes made before it stay
// in place and have their audit lines.
ApiReply ChangeModules(int pid, const std::string& module, const std::string& body, const Requester& who) {
    Change change;
    std::string error;
    if (!ParseChange(body, &change, &error)) return ErrorReply(400, error);
    std::unique_ptr<Ring> ring = Attached(pid);
    if (ring == nullptr) return ErrorReply(404, "no process " + std::to_string(pid) + " publishes a control block");
    ITQLOGReader* reader = ring->Reader();
    const std::vector<std::string> names = ModuleNames(*ring);
    std::vector<unsigned char> targets;
    if (LowerCase(module) == "all") {
        for (std::size_t id = 0; id < names.size(); ++id) targets.push_back(static_cast<unsigned char>(id));
    } else {
        unsigned char id = 0;
        if (!FindModule(*ring, module, &id)) {
            return ErrorReply(404, "process " + std::to_string(pid) + " has no module \"" + module + "\"");
        }
        targets.push_back(id);
    }
    for (unsigned char id : targets) {
        std::string what = "module " + names[id];
        bool done = true;
        if (change.setLevel) {
            // The old level has to be read before the set below, or the audit line would show the
            // new one twice. A full entry reads like "module net level info -> debug enabled".
            what += " level " + LowerCase(LevelName(reader->GetModuleLevel(id))) + " -> " +
                    LowerCase(LevelName(change.level));
            done = reader->SetModuleLevel(id, static_cast<unsigned char>(change.level));
        }
        // After a refused level the flag is not tried, so the audit text names only what was
        // attempted.
        if (done && change.setEnabled) {
            what += change.enabled ? " enabled" : " disabled";
            done = reader->SetModuleEnabled(id, change.enabled ? 1 : 0);
        }
        if (!done) {
            Audit(who, pid, ring->Origin().exe, what + ": refused");
            return ErrorReply(403, "process " + std::to_string(pid) + ": its control block is open to this user "
                                                                    "for reading only");
        }
        Audit(who, pid, ring->Origin().exe, what);
    }
    return JsonReply(Json{{"pid", pid}, {"modules", ModulesJson(*ring)}});
}

ApiReply DumpRing(int pid) {
    std::unique_ptr<Ring> ring = Attached(pid);
    if (ring == nullptr) return ErrorReply(404, "no process " + std::to_string(pid) + " publishes a control block");
    // The same test on the ring size makes ListProcesses report "text" as the sink.
    if (ring->Reader()->GetRingSize() <= 0) {
        return ErrorReply(409, "process " + std::to_string(pid) + " keeps no ring: it writes to a text sink");
    }
    ApiReply reply;
    reply.contentType = "text/plain; charset=utf-8";
    // For pid 42 the name is "host_42.log" when the executable is "host", and "process_42.log"
    // when its name is unknown.
    reply.fileName = (ring->Origin().exe.empty() ? std::string("process") : ring->Origin().exe) + "_" +
                     std::to_string(pid) + ".log";
    FormatOptions format;
    ring->Rewind();
    // The whole text is gathered in memory before the reply is returned.
    ReadToEnd(*ring, [&](const TQLogRecord& record) {
        reply.body += FormatRecord(record, ring->Origin(), format);
        return true;
    });
    return reply;
}

}  // namespace tqlogctl
