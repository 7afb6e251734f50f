// Named shared mappings with the Windows lifetime: a mapping lives while any
// process holds it and disappears with its last holder, also when holders
// crash. Object names are the Windows kernel names ("Global\x", "Local\x",
// "Session\1\x"); the POSIX layer maps them to shm_open names.
//
// Access is limited to the creating user (POSIX mode 0600; on Windows the
// creating user, LocalSystem and Administrators).
#ifndef TQLOG_PLATFORM_SHARED_MAPPING_H
#define TQLOG_PLATFORM_SHARED_MAPPING_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tqlog {
namespace platform {

// Whose objects an open accepts. Holders that write into an object (the
// manager) take only their own user's: an object someone else created under
// the name could be read and steered by its owner. Readers take any object
// the system lets them open.
enum class MappingOwner {
    kAnyone,
    kCurrentUser  // POSIX: owned by the effective user; Windows: owned by the token's user or owner
};

class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping();  // Close()
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Opens an existing mapping of that name. False when none exists (a
    // stale object whose holders all crashed counts as none), and when owner
    // refuses the one that exists.
    bool Open(const char* objectName, MappingOwner owner = MappingOwner::kAnyone);
    // Opens an existing mapping for a reader, which must answer at once:
    // creates nothing and waits for no lock (an object that another holder
    // is creating or removing at this moment counts as none). Only an object
    // owned by one of owners (users in the text form of UsersOf, see
    // process_lookup.h) is taken, and that is checked before anything else
    // is done with it; any owner's when owners is empty.
    bool OpenForReading(const char* objectName, const std::vector<std::string>& owners);
    // Creates the mapping with the given size, or opens it when it exists
    // (its size is then the one it was created with). A new or stale object
    // reads as all zeros. False when it can be neither opened nor created,
    // and when an existing object is refused by owner (checked before any
    // lock is taken, so another user's object cannot hold the caller up).
    bool Create(const char* objectName, std::size_t size,
                MappingOwner owner = MappingOwner::kAnyone);
    // Maps the first size bytes for reading and writing. Null when the object
    // is smaller than size or the view fails. One view per object.
    //
    // Should the object shrink later (anyone who may open it can truncate
    // it), the view does not kill the process: on POSIX the part beyond the
    // object's end turns into private zero pages when it is next touched,
    // and WasCut tells so. A Windows section never shrinks.
    void* Map(std::size_t size);
    // Whether the view has been cut that way; its bytes no longer reach the
    // object. Cheap (one atomic load).
    bool WasCut() const;
    // Unmaps the view and releases the object; the last holder removes it.
    // In a forked child the object is the parent's: the child only drops its
    // copies of the view and handle.
    void Close();
    // For a holder that keeps its view until the process ends: removes the
    // name now when no other process holds the object, as the end of the
    // last holder does on Windows. The view stays valid. Nothing on Windows,
    // nor in a forked child.
    void ReleaseNameIfLastHolder();

    bool IsOpen() const { return handle_ != 0; }

private:
    // The steps of Open and OpenForReading: owners null for any owner; wait
    // for a lock that another holder has for a moment.
    bool OpenExisting(const char* objectName, const std::vector<std::string>* owners, bool wait);

    std::uintptr_t handle_ = 0;  // POSIX: fd + 1; Windows: HANDLE
    void* view_ = nullptr;
    std::size_t viewSize_ = 0;
    int guardSlot_ = -1;          // POSIX: the view's slot in the SIGBUS guard
    char name_[256] = {};         // POSIX: the shm_open name, for unlinking
    std::uint32_t holderPid_ = 0; // POSIX: the process that opened it
};

// Removes stale objects (all holders gone) whose names contain namePart, so
// that processes that crash and restart cannot fill the shared memory
// directory. Does nothing on Windows, where the kernel does it.
void SweepStaleMappings(const char* namePart);

}  // namespace platform
}  // namespace tqlog

#endif
