// The modules of the attached process, found by name without regard to
// case (as the INI's [loglevel] section matches them) or by id.
#ifndef TQLOGCTL_COMMANDS_MODULE_LOOKUP_H
#define TQLOGCTL_COMMANDS_MODULE_LOOKUP_H

#include <string>
#include <vector>

#include "records/ring.h"

namespace tqlogctl {

// The names of the attached process's modules, in id order.
std::vector<std::string> ModuleNames(Ring& ring);

// A module by name (any case; an exact match first) or by id. False when
// none has it.
bool FindModule(Ring& ring, const std::string& text, unsigned char* module);

// Prints that the process has no such module, the modules it has and the
// nearest name when one is close; returns kNoModule.
int ReportUnknownModule(Ring& ring, const std::string& text);

}  // namespace tqlogctl

#endif
