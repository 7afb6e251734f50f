// Level names as people type and read them, and the syslog severities the
// levels map to.
#ifndef TQLOGCTL_RECORDS_LEVELS_H
#define TQLOGCTL_RECORDS_LEVELS_H

#include <string>

namespace tqlogctl {

// The threshold that silences a module: no named level reaches it.
constexpr int kLevelOff = 6;

// Parses a threshold: a name (trace, debug, info, warn or warning, error,
// fatal, off; any case) or a number from 0 to 6. False for anything else.
bool ParseLevel(const std::string& text, int* level);
// The name of a threshold byte: TRACE..FATAL, OFF for 6, the number above.
std::string LevelName(int level);
// The five-character name of a record's level ("INFO ", "WARN "), as the
// library's lines show it; "?    " beyond FATAL.
const char* PaddedLevelName(int level);
// The syslog severity of a record's level: TRACE and DEBUG 7 (debug), INFO 6
// (informational), WARN 4 (warning), ERROR 3 (err), FATAL 2 (crit).
int SyslogSeverity(int level);

}  // namespace tqlogctl

#endif
