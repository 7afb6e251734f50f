/*
 * Makes control bytes visible in a single pass over the text. Both public functions share that
 * pass and differ only in whether tabs and line breaks are kept.
 */
#include "records/escape.h"

#include <cstdio>

namespace tqlogctl {

namespace {

void AppendEscaped(unsigned char byte, std::string* out) {
    char text[8];
    std::snprintf(text, sizeof(text), "\\x%02x", static_cast<unsigned>(byte));
    *out += text;
}

std::string Escape(const std::string& text, bool keepLineBreaks) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        bool keep = true;
        if (byte < 0x20 || byte == 0x7F) {
            // A carriage return counts only with a line feed behind it: "a\r\nb" can stay whole,
            // while "a\rb" always becomes "a\x0db".
            bool lineBreak = byte == '\t' || byte == '\n' ||
                             (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
            keep = keepLineBreaks && lineBreak;
        } else if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            // Only C2 80 to C2 9F are controls; C2 A9, for example, is kept as printable text.
            if (next >= 0x80 && next <= 0x9F) {
                AppendEscaped(byte, &out);
                AppendEscaped(next, &out);
                // The second byte is already written, so the loop must skip it.
                ++i;
                continue;
            }
        }
        if (keep) {
            out.push_back(static_cast<char>(byte));
        } else {
            AppendEscaped(byte, &out);
        }
    }
    return out;
}

}  // namespace

std::string EscapeName(const std::string& name) {
    return Escape(name, false);
}

std::string EscapeText(const std::string& text) {
    return Escape(text, true);
}

}  // namespace tqlogctl
