// ModuleTable: the modules of a manager in its control block. Registration
// fills an entry and publishes the count after it; the level filter reads
// count and entries without a lock. The count used for bounds is the
// table's own: other processes may overwrite the shared one, and the
// entries' bytes are only ever read as data.
#ifndef TQLOG_CORE_MODULE_TABLE_H
#define TQLOG_CORE_MODULE_TABLE_H

#include <cstdint>
#include <map>
#include <string>

#include "sinks/module_names.h"
#include "tqlog.h"
#include "util/shared_access.h"

namespace tqlog {

struct Configuration;
struct SHMLOGHEAD;

// Copies the name of the module's entry into name: at most 9 characters,
// stopping at the first NUL, always terminated. The entry lies in shared
// memory that any process can overwrite, so its name is never trusted to be
// terminated. An id without an entry (255) or a null block gives "".
void ReadModuleName(const SHMLOGHEAD* control, std::uint8_t moduleId,
                    char (&name)[kModuleNameChars + 1]);

class ModuleTable : public ModuleNameSource {
public:
    // owner is the manager the published table names.
    explicit ModuleTable(ITQLOGManager* owner) : published_{&count_, nullptr, owner} {}
    ModuleTable(const ModuleTable&) = delete;
    ModuleTable& operator=(const ModuleTable&) = delete;

    // Fills a control block at data, the start of a region's data of
    // regionSize bytes, and takes it with no module in it. The names
    // registered before stay known (a forked child restores their entries).
    void Start(void* data, int regionSize, const Configuration& config);
    // The control block, null before Start.
    SHMLOGHEAD* Control() const { return control_; }
    // The table getTQLogModuleTable hands out; null before Start.
    const TQLogModuleTable* Published() const { return control_ != nullptr ? &published_ : nullptr; }

    // The level filter: inline and lock-free, the count, then the entry's
    // two bytes, read anew on every call since another process may change
    // them. Any thread.
    bool Accepts(unsigned char module, int level) const {
        if (module >= LoadSharedAcquire(&count_)) return false;
        const ModuleEntry* entry = entries_ + module;
        return LoadShared(&entry->enabled) != 0 && level >= static_cast<int>(LoadShared(&entry->level));
    }
    // Whether module has an entry. Any thread.
    bool Contains(unsigned char module) const {
        return control_ != nullptr && module < LoadSharedAcquire(&count_);
    }
    // The entry of a module for which Contains holds; its bytes are read and
    // written with the shared-access helpers only.
    ModuleEntry* Entry(unsigned char module) const { return entries_ + module; }

    // The id of name (cut to 9 characters), registering it with the
    // configured level and flags when it is new; 0 ("Main") when there is
    // no control block, the name is empty or the table is full. May throw
    // std::bad_alloc, registering nothing. The caller holds the manager lock.
    unsigned char Register(const char* name, unsigned char flags, const Configuration& config);
    // The id of name, TQLOG_NO_MODULE when unknown. May throw
    // std::bad_alloc. The caller holds the manager lock.
    unsigned char Find(const char* name) const;

    // Copies the entries, as they are now, to entries (room for 255); their
    // count. For a forked child before its new control block replaces its
    // parent's; Restore puts them into the new one. The caller holds the
    // manager lock.
    std::uint8_t CopyEntries(ModuleEntry* entries) const;
    void Restore(const ModuleEntry* entries, std::uint8_t count);

    // ModuleNameSource: the name in the entry.
    void NameOf(std::uint8_t moduleId, char (&name)[kModuleNameChars + 1]) const override;

private:
    // Written by Start only, under the manager lock, and read by any thread:
    // a block is started before the manager is published (or, in a forked
    // child, while the child's other threads wait on the manager's locks).
    SHMLOGHEAD* control_ = nullptr;
    ModuleEntry* entries_ = nullptr;
    // The count, read and written only through the shared-access helpers:
    // getTQLogModuleTable hands its address to inline code in hosts. Stored
    // with release ordering after the entry is complete; every reader loads
    // it with acquire ordering before the entry.
    std::uint8_t count_ = 0;
    TQLogModuleTable published_;
    // Names to ids; under the manager lock.
    std::map<std::string, unsigned char> ids_;
};

}  // namespace tqlog

#endif
