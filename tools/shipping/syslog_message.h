// One record as an RFC 5424 syslog message, and the octet-counted frame
// (RFC 6587) that carries it over a stream. Pure formatting: no system calls.
#ifndef TQLOGCTL_SHIPPING_SYSLOG_MESSAGE_H
#define TQLOGCTL_SHIPPING_SYSLOG_MESSAGE_H

#include <string>

#include "tqlog.h"

namespace tqlogctl {

// What a message says about where it comes from.
struct SyslogOrigin {
    int facility = 1;       // 0 to 23; 1 is "user"
    std::string hostname;   // the machine's name
    std::string appName;    // the host's executable name
    int processId = 0;
};

// Facility names as syslog.conf writes them (kern, user, mail, daemon, auth,
// syslog, lpr, news, uucp, cron, authpriv, ftp, local0 to local7; any case)
// or a number from 0 to 23. False for anything else.
bool ParseFacility(const std::string& text, int* facility);

// The message without its trailing line break (CR LF or LF).
std::string WithoutLineBreak(const std::string& text);

// The whole message: <PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID
// [tqlog@32473 module=".." file=".." line=".."] MSG. The time is the
// record's in local time with milliseconds and the UTC offset.
std::string FormatSyslogMessage(const TQLogRecord& record, const SyslogOrigin& origin);

// "LENGTH SP MESSAGE", the octet-counted frame of a message.
std::string OctetCountedFrame(const std::string& message);

}  // namespace tqlogctl

#endif
