/*
 * Translates between the text of a stream request and the hub's values, without any state of its
 * own. A bad pid list is refused, whereas an unusable Last-Event-ID just means starting from the
 * oldest event, sequence 0.
 */
#include "serve/event_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace tqlogctl {

bool ParsePidList(const std::string& text, std::vector<int>* pids) {
    std::vector<int> parsed;
    // getline yields no empty part after a final comma, so "1," needs its own check; ",1" and
    // "1,,2" fail in the loop.
    if (!text.empty() && text.back() == ',') return false;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        // Nine digits at most keep atoi within an int.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        const int pid = std::atoi(part.c_str());
        if (pid <= 0) return false;
        parsed.push_back(pid);
    }
    if (parsed.empty()) return false;
    *pids = parsed;
    return true;
}

std::uint64_t ResumeAfter(const std::string& lastEventId, const std::string& instance) {
    const std::string prefix = instance + "-";
    if (lastEventId.rfind(prefix, 0) != 0) return 0;
    const std::string digits = lastEventId.substr(prefix.size());
    // Nineteen digits always fit 64 bits, even after adding one. With instance "ab12", "ab12-41"
    // resumes at 42.
    if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    errno = 0;
    const unsigned long long sequence = std::strtoull(digits.c_str(), nullptr, 10);
    return errno == 0 ? sequence + 1 : 0;
}

std::string EventText(const HubEvent& event, const std::string& instance) {
    std::string text = "id: " + instance + "-" + std::to_string(event.sequence) + "\n";
    if (std::strcmp(event.type, "record") != 0) text += std::string("event: ") + event.type + "\n";
    // The JSON is one line: its line breaks are escaped.
    return text + "data: " + event.data + "\n\n";
}

// It carries no id, so the client's last event id stays that of a real event.
const char kGapText[] = "event: gap\ndata: {}\n\n";

}  // namespace tqlogctl
