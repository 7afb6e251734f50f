// GET /api/stream: Server-Sent Events from the record hub. Each event is
// "id: INSTANCE-SEQUENCE", an event type for anything but a record, and one
// line of data; a comment line every few seconds lets a dead client be
// noticed. A reconnect with Last-Event-ID of this server's instance goes on
// after that event; any other id starts at the oldest event kept.
#ifndef TQLOGCTL_SERVE_EVENT_STREAM_H
#define TQLOGCTL_SERVE_EVENT_STREAM_H

#include <cstdint>
#include <string>
#include <vector>

#include "serve/record_hub.h"

namespace tqlogctl {

// "P,Q" of ?pid=: false for anything but positive pids.
bool ParsePidList(const std::string& text, std::vector<int>* pids);

// The sequence to start from after Last-Event-ID (empty: the oldest kept).
std::uint64_t ResumeAfter(const std::string& lastEventId, const std::string& instance);

// The wire form of events, and the event that tells of dropped ones.
std::string EventText(const HubEvent& event, const std::string& instance);
extern const char kGapText[];

}  // namespace tqlogctl

#endif
