#ifndef TQLOG_UTIL_PROCESS_ID_H
#define TQLOG_UTIL_PROCESS_ID_H

#include <cstdint>
#include <string>

namespace tqlog {

// A process id formatted with "%06d": at least six digits, never cut.
std::string FormatProcessId(std::int32_t processId);
// The current process id formatted the same way.
std::string GetProcessIdString();

}  // namespace tqlog

#endif
