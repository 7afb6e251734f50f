// The process's environment variables.
#ifndef TQLOG_PLATFORM_ENVIRONMENT_H
#define TQLOG_PLATFORM_ENVIRONMENT_H

#include <string>

namespace tqlog {
namespace platform {

// The value of the variable; empty when it is not set. On Linux a
// set-user-ID or set-group-ID program (or one with file capabilities) sees
// every variable as unset, so the environment of whoever starts it cannot
// steer it.
std::string SecureEnvironmentValue(const char* name);

}  // namespace platform
}  // namespace tqlog

#endif
