// Where the text sinks find the name of a record's module. The sinks know
// nothing of the table that holds the names: the manager hands them a source.
#ifndef TQLOG_SINKS_MODULE_NAMES_H
#define TQLOG_SINKS_MODULE_NAMES_H

#include <cstdint>

namespace tqlog {

// Characters of a module name, without its NUL.
constexpr int kModuleNameChars = 9;

class ModuleNameSource {
public:
    virtual ~ModuleNameSource() = default;
    // Copies the name of the module into name: at most kModuleNameChars
    // characters, always terminated; "" for an id without a name. Any
    // thread; never throws.
    virtual void NameOf(std::uint8_t moduleId, char (&name)[kModuleNameChars + 1]) const = 0;
};

// The name from source, "" without one.
inline void ModuleNameOf(const ModuleNameSource* source, std::uint8_t moduleId,
                         char (&name)[kModuleNameChars + 1]) {
    name[0] = '\0';
    if (source != nullptr) source->NameOf(moduleId, name);
}

}  // namespace tqlog

#endif
