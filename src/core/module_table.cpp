/*
 * Keeps a manager's module entries in a control block and maps names to ids, an id being the
 * entry's index. Start lays out an empty block, and Register appends entries and publishes the
 * count after each. A forked child carries its modules across with CopyEntries, then Start on the
 * new block, then Restore; the name map stays in place throughout, so ids keep their meaning.
 */
#include "core/module_table.h"

#include <cstring>
#include <new>

#include "core/config_schema.h"
#include "shm/layout.h"
#include "util/time_value.h"

namespace tqlog {

namespace {
constexpr std::size_t kModuleNameMax = 9;
static_assert(kModuleNameMax == static_cast<std::size_t>(kModuleNameChars), "module name length");
}  // namespace

void ReadModuleName(const SHMLOGHEAD* control, std::uint8_t moduleId,
                    char (&name)[kModuleNameChars + 1]) {
    name[0] = '\0';
    if (control == nullptr || moduleId >= kMaxModules) return;
    const char* source = control->modules[moduleId].name;
    int count = 0;
    for (; count < kModuleNameChars; ++count) {
        // Loaded once, so the byte tested is the byte stored even if another process changes it in
        // between.
        char c = LoadShared(source + count);
        if (c == '\0') break;
        name[count] = c;
    }
    name[count] = '\0';
}

void ModuleTable::Start(void* data, int regionSize, const Configuration& config) {
    auto* control = static_cast<SHMLOGHEAD*>(data);
    std::memset(control, 0, sizeof(SHMLOGHEAD));
    TimeValue now = {0, 0};
    GetTimeOfDay(&now);
    control->magic = SHMLOGHEAD_MAGIC;
    control->headerSize = kHeaderSize;
    // The ring gets what the header leaves; a region of just kHeaderSize bytes has a ring of size
    // 0.
    control->ringSize = regionSize - kHeaderSize;
    control->startTime = static_cast<std::int64_t>(now.tv_sec);
    control->defaultFileLine = config.defaultFileLine ? 1 : 0;
    control->defaultThreadId = config.defaultThreadId ? 1 : 0;
    // The count restarts but ids_ does not: without Restore, new registrations would take ids that
    // the map already gives to older names.
    StoreShared(&count_, static_cast<std::uint8_t>(0));
    entries_ = control->modules;
    published_.modules = control->modules;
    control_ = control;
}

unsigned char ModuleTable::Register(const char* name, unsigned char flags, const Configuration& config) {
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return 0;
    // The cut decides identity: "NetworkLayer" and "NetworkLack" both become "NetworkLa" and share
    // one id.
    std::string key(name, strnlen(name, kModuleNameMax));
    std::uint8_t index = LoadShared(&count_);
    if (index >= kMaxModules) return 0;
    auto found = ids_.find(key);
    // A repeated name keeps its entry as it is; the flags and config of this call are ignored.
    if (found != ids_.end()) return found->second;

    // Inserted first: once the map holds the name, nothing below allocates,
    // so the entry is never published without its name in the map.
    ids_[key] = index;
    ModuleEntry* entry = Entry(index);
    StoreShared(&entry->level, static_cast<unsigned char>(config.defaultLogLevel));
    StoreShared(&entry->enabled, static_cast<unsigned char>(1));
    long level = config.ModuleLevel(key);
    StoreShared(&entry->level, static_cast<unsigned char>(level & 0xFF));
    StoreShared(&entry->fileLine, static_cast<unsigned char>((flags & TQLOG_FLAG_FILELINE) ? 1 : 0));
    StoreShared(&entry->threadId, static_cast<unsigned char>((flags & TQLOG_FLAG_THREADID) ? 1 : 0));
    std::memset(entry->name, 0, sizeof(entry->name));
    // Copied without a terminator; a nine-character name is ended by the limit in ReadModuleName.
    std::memcpy(entry->name, key.data(), key.size());

    // Published last: a reader that sees the new count sees a whole entry.
    StoreSharedRelease(&count_, static_cast<std::uint8_t>(index + 1));
    StoreSharedRelease(&control_->moduleCount, static_cast<std::uint8_t>(index + 1));
    return index;
}

unsigned char ModuleTable::Find(const char* name) const {
    if (control_ == nullptr || name == nullptr || name[0] == '\0') return TQLOG_NO_MODULE;
    auto found = ids_.find(name);
    return found == ids_.end() ? TQLOG_NO_MODULE : found->second;
}

std::uint8_t ModuleTable::CopyEntries(ModuleEntry* entries) const {
    if (control_ == nullptr) return 0;
    // The acquire pairs with the release in Register, so the entries counted here are complete.
    std::uint8_t count = LoadSharedAcquire(&count_);
    std::memcpy(entries, entries_, sizeof(ModuleEntry) * count);
    return count;
}

void ModuleTable::Restore(const ModuleEntry* entries, std::uint8_t count) {
    // Entries go in before the count, as in Register, and at their old indexes, which ids_ still
    // refers to. Start must have run, since control_ is not checked.
    std::memcpy(entries_, entries, sizeof(ModuleEntry) * count);
    StoreSharedRelease(&count_, count);
    StoreSharedRelease(&control_->moduleCount, count);
}

void ModuleTable::NameOf(std::uint8_t moduleId, char (&name)[kModuleNameChars + 1]) const {
    ReadModuleName(control_, moduleId, name);
}

}  // namespace tqlog
