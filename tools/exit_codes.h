// The tool's exit codes, distinct so that scripts can tell the failures apart.
#ifndef TQLOGCTL_EXIT_CODES_H
#define TQLOGCTL_EXIT_CODES_H

namespace tqlogctl {

enum ExitCode {
    kOk = 0,
    kFailed = 1,          // an operation failed: a file cannot be opened or written, the process has
                          // no ring, a configuration check found something
    kUsage = 2,           // the command line is wrong, or a name matches several processes
    kNoControlBlock = 3,  // the process publishes no (valid) control block (another user may hold its
                          // names), or no process has that name
    kNoModule = 4,        // the module does not exist in that process
    kNotALevel = 5,       // the level is not a level
    kAccessRefused = 6    // the control block exists but may not be opened
};

// The table printed by --help (wrapped there) and the README.
constexpr const char kExitCodeText[] =
    "Exit codes: 0 success; 1 failure (a file cannot be opened or written, the process keeps no ring, config "
    "check found something); 2 usage error (an unknown option or command is named), or a name several processes "
    "have; 3 no control block for that process (also when another user holds its names), or no process of that "
    "name; 4 no such module; 5 not a level; "
    "6 access refused.";

}  // namespace tqlogctl

#endif
