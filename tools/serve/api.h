// The console's JSON endpoints over the control blocks of running
// processes, each through a reader of its own: the process list with every
// module, a change of one module's (or every module's) level and enabled
// flag, and a ring as text. No HTTP in here: console_server.cpp turns the
// replies into responses.
#ifndef TQLOGCTL_SERVE_API_H
#define TQLOGCTL_SERVE_API_H

#include <string>

namespace tqlogctl {

struct ApiReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::string fileName;  // set: a download (Content-Disposition: attachment)
};

// GET /api/processes: [{pid, name, user, start, sink, ring_size, modules:
// [{id, name, level, enabled}]}], the processes this user may read.
ApiReply ListProcesses();

// Who asked for a change, for the audit line on standard error.
struct Requester {
    const char* token;  // "write"
    std::string peer;   // address:port
};

// POST /api/processes/{pid}/modules/{module|all} with {"level": L} and/or
// {"enabled": B}: 404 unknown pid or module, 400 a body without either or
// with a bad value, 403 a block open for reading only. The reply holds the
// modules as they are afterwards. Each change is audited on standard error.
ApiReply ChangeModules(int pid, const std::string& module, const std::string& body, const Requester& who);

// GET /api/processes/{pid}/dump: every kept record as the lines of tail.
ApiReply DumpRing(int pid);

// {"error": message}.
ApiReply ErrorReply(int status, const std::string& message);

}  // namespace tqlogctl

#endif
