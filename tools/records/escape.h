// Bytes from a region reach the operator's terminal; control bytes among
// them could move the cursor, retitle the window or fake other lines. They
// are shown as \xHH (two lower-case hex digits): C0 controls, DEL, and the
// C1 controls in their UTF-8 form (two escapes, \xc2\x9b for U+009B).
// Backslashes stay as they are, so Windows paths read naturally; the escape
// is for the eye, not a reversible encoding.
#ifndef TQLOGCTL_RECORDS_ESCAPE_H
#define TQLOGCTL_RECORDS_ESCAPE_H

#include <string>

namespace tqlogctl {

// For names (modules, executables): every control byte is escaped.
std::string EscapeName(const std::string& name);

// For record texts: a tab, a line feed and a carriage return right before a
// line feed (the record's own line breaks) stay; every other control byte is
// escaped.
std::string EscapeText(const std::string& text);

}  // namespace tqlogctl

#endif
