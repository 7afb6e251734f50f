// The debugger output stream and the console.
#ifndef TQLOG_PLATFORM_CONSOLE_H
#define TQLOG_PLATFORM_CONSOLE_H

namespace tqlog {
namespace platform {

// Hands one NUL-terminated line to the debugger output stream in one call
// (OutputDebugStringA on Windows; one write to standard error on POSIX).
void DebugOutput(const char* line);

// Makes standard output point at a visible console: on Windows a console is
// allocated and stdout reopened onto it in text mode; on POSIX standard
// output already is the process's console, so nothing is done.
void SetUpConsole();

}  // namespace platform
}  // namespace tqlog

#endif
