// A named block of memory shared between the processes of one machine:
// 4 bytes of region magic followed by the data its user asked for. The region
// turns a base name into the global, local and session object names, opens
// the mapping or creates it as the mode says, and sees that the data reads
// as zeros exactly once in the mapping's life: an object it created new
// already does, and is not written through, so its pages take memory only
// as they are used.
#ifndef TQLOG_SHM_SHARED_MEM_REGION_H
#define TQLOG_SHM_SHARED_MEM_REGION_H

#include <cstdint>
#include <string>

#include "platform/shared_mapping.h"

namespace tqlog {

constexpr std::uint32_t kRegionMagic = 0x12345678u;

class CSharedMemRegion {
public:
    // Modes: 0 (and any other value) global name; 1 local name; 2 global,
    // then local, opening before creating; 3 local name with the scope.
    // Construction does all the work; GetData tells the outcome.
    //
    // owner kCurrentUser is for the holder that writes the region: an object
    // of another user, or one too small for dataSize, makes it go on to the
    // mode's next step rather than use (or stop at) that object. access is
    // whom a created object is open to besides its owner.
    CSharedMemRegion(int mode, const char* baseName, int dataSize, const char* nameScope,
                     platform::MappingOwner owner = platform::MappingOwner::kAnyone,
                     const platform::MappingAccess& access = platform::MappingAccess());
    virtual ~CSharedMemRegion();
    CSharedMemRegion(const CSharedMemRegion&) = delete;
    CSharedMemRegion& operator=(const CSharedMemRegion&) = delete;

    // The data behind the region magic, null when the region is not mapped.
    void* GetData() const { return data_; }
    // Whether the object shrank under the view (see SharedMapping::Map): its
    // data then reads as zeros and reaches no other process.
    bool WasCut() const { return mapping_.WasCut(); }
    // Gives data bytes [offset, offset + length) memory of their own before
    // they are first written (see SharedMapping::Back); false when there is
    // no room for them now, or no such bytes.
    bool Back(std::size_t offset, std::size_t length) {
        return data_ != nullptr && offset <= SIZE_MAX - 4 && mapping_.Back(offset + 4, length);
    }
    // Releases the view and the mapping.
    void Close();
    // Keeps the view but lets the name go with this holder, for a region
    // that lives until the process ends (see SharedMapping).
    void ReleaseNameIfLastHolder() { mapping_.ReleaseNameIfLastHolder(); }

    // The object names the region tries (for tests and tools).
    const std::string& GlobalName() const { return globalName_; }
    const std::string& LocalName() const { return localName_; }

    // Names built from a (lower-cased) base name.
    static std::string MakeGlobalName(const std::string& baseName);
    static std::string MakeLocalName(const std::string& baseName, const char* nameScope,
                                     std::uint32_t ownSession);

private:
    bool TryOpen(const std::string& name);
    bool TryCreate(const std::string& name, std::size_t size);
    // Maps the opened object; its magic is set once its data is cleared.
    bool MapData(std::size_t mapSize, int dataSize);

    platform::SharedMapping mapping_;
    void* data_ = nullptr;
    void* view_ = nullptr;
    std::string globalName_;
    std::string localName_;
    platform::MappingOwner owner_ = platform::MappingOwner::kAnyone;
    platform::MappingAccess access_;
};

}  // namespace tqlog

#endif
