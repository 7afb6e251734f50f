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

// A syslog priority as -p takes it: a syslog name (emerg, alert, crit, err,
// warning, notice, info, debug; any case), a record level's name standing
// for its severity (trace 7, warn 4, error 3, fatal 2), or 0 to 7.
bool ParseSyslogPriority(const std::string& text, int* priority);
// -p's value, as journalctl reads it: one priority P (P and more severe,
// 0..P), or a range FROM..TO in either order. *most and *least are the
// bounds, most severe (lowest) first.
bool ParsePriorityRange(const std::string& text, int* most, int* least);

}  // namespace tqlogctl

#endif
