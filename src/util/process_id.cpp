/*
 * Pads a process id with zeros on the left, so 42 becomes 000042 while 12345678 keeps all its
 * digits.
 */
#include "util/process_id.h"

#include <cstdio>

#include "platform/process.h"

namespace tqlog {

std::string FormatProcessId(std::int32_t processId) {
    char text[32];
    std::snprintf(text, sizeof(text), "%06d", static_cast<int>(processId));
    return text;
}

std::string GetProcessIdString() {
    return FormatProcessId(static_cast<std::int32_t>(platform::CurrentProcessId()));
}

}  // namespace tqlog
