// Named shared mappings with the Windows lifetime: a mapping lives while any
// process holds it and disappears with its last holder. Holders that write
// (Open, Create) and holders that read (OpenForReading) differ on POSIX,
// where objects outlive their processes: the name goes when the last writing
// holder closes it, and an object whose writing holders all ended without
// closing it (crashed, killed) stays as an ended object, which readers may
// still open for reading only, until a writing holder needs its name again
// or a sweep reclaims it by age and size (ended_mapping.h). Object names are the
// Windows kernel names ("Global\x", "Local\x", "Session\1\x"); the POSIX
// layer maps them to shm_open names.
//
// Access is limited to the creating user (POSIX mode 0600; on Windows the
// creating user, LocalSystem and Administrators), unless the creator shares
// its objects with a group (MappingAccess, POSIX only).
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

// Whom an object this process creates is open to besides its owner (and
// root). POSIX: the members of one group may read it (mode 0640), or read and
// write it (0660); the object gets the group only where the system lets its
// owner give it (a member of the group, or root), else it stays 0600.
// Windows: no effect; objects keep their owner-only security descriptor.
struct MappingAccess {
    bool withGroup = false;
    std::uint32_t groupId = 0;
    bool groupWrites = false;
};

class SharedMapping {
public:
    SharedMapping() = default;
    ~SharedMapping();  // Close()
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Opens an existing mapping of that name as a writing holder. False when
    // none exists, and when owner refuses the one that exists. An ended
    // object counts as none: its name is removed (its readers keep their
    // views), so that Create makes a new object under it.
    bool Open(const char* objectName, MappingOwner owner = MappingOwner::kAnyone);
    // Opens an existing mapping for a reader, which must answer at once:
    // creates nothing and waits for no lock (an object that another holder
    // is creating or removing at this moment counts as none). Only an object
    // owned by one of owners (users in the text form of UsersOf, see
    // process_lookup.h) is taken, and that is checked before anything else
    // is done with it; any owner's when owners is empty. An object this
    // process may read but not write (a member of its host's access group)
    // is opened for reading only (IsReadOnly), and so is an ended object
    // (IsEnded). A reader never removes a name nor clears an object.
    bool OpenForReading(const char* objectName, const std::vector<std::string>& owners);
    // Creates the mapping with the given size, or opens it when it exists
    // (its size is then the one it was created with), as a writing holder.
    // A new object, and one that takes the place of an ended one, reads as
    // all zeros. False when it can be neither opened nor created,
    // and when an existing object is refused by owner (checked before any
    // lock is taken, so another user's object cannot hold the caller up).
    // An object of this process's user gets the access asked for, also one
    // that existed.
    //
    // A new object is not written through: its pages take memory only when
    // they are first touched. On POSIX it is refused when the file system
    // has less free room than size, and its first page (where its user's
    // header goes) is given memory at once; the rest may still fall short
    // later, when others fill the file system (see Back).
    bool Create(const char* objectName, std::size_t size,
                MappingOwner owner = MappingOwner::kAnyone,
                const MappingAccess& access = MappingAccess());
    // Whether the last Create made the object new (or took a stale one as
    // new): it then reads as zeros without anyone having written it.
    bool CreatedFresh() const { return createdFresh_; }
    // Gives bytes [offset, offset + length) of the view memory of their own,
    // so that touching them cannot fault; a writer calls it before it first
    // writes a stretch. False when the system has no room for them now, and
    // for bytes outside the view. The object's size never changes. On
    // Windows, where a section's memory is committed when it is created,
    // true for any bytes of the view.
    bool Back(std::size_t offset, std::size_t length);
    // Maps the first size bytes, for reading and writing, or for reading
    // only when the object was opened so. Null when the object is smaller
    // than size or the view fails. One view per object.
    //
    // Should the object shrink later (anyone who may open it can truncate
    // it), the view does not kill the process: on POSIX the part beyond the
    // object's end turns into private zero pages when it is next touched,
    // and WasCut tells so. A Windows section never shrinks.
    void* Map(std::size_t size);
    // Whether the view has been cut that way; its bytes no longer reach the
    // object. Cheap (one atomic load).
    bool WasCut() const;
    // Unmaps the view and releases the object; the last writing holder
    // removes its name (readers that still hold it keep their views). In a
    // forked child the object is the parent's: the child only drops its
    // copies of the view and handle.
    void Close();
    // For a writing holder that keeps its view until the process ends:
    // removes the name now when no other writing holder holds the object.
    // The view stays valid. Nothing on Windows, nor in a forked child.
    void ReleaseNameIfLastHolder();

    bool IsOpen() const { return handle_ != 0; }
    // Whether the object was opened for reading only (see Open); its view
    // must not be written.
    bool IsReadOnly() const { return readOnly_; }
    // Whether OpenForReading found an ended object. Never on Windows.
    bool IsEnded() const { return ended_; }

private:
    // The steps of Open and OpenForReading: owners null for any owner.
    bool OpenExisting(const char* objectName, const std::vector<std::string>* owners, bool forReading);

    std::uintptr_t handle_ = 0;  // POSIX: fd + 1; Windows: HANDLE
    void* view_ = nullptr;
    std::size_t viewSize_ = 0;
    int guardSlot_ = -1;          // POSIX: the view's slot in the SIGBUS guard
    char name_[256] = {};         // POSIX: the shm_open name, for unlinking
    std::uint32_t holderPid_ = 0; // POSIX: the process that opened it
    bool readOnly_ = false;
    bool writer_ = false;         // opened by Open or Create
    bool ended_ = false;
    bool createdFresh_ = false;
};

// The bytes the system can still give new mappings: on POSIX the free room
// of the shared memory file system (no limit when it has none, or when it
// cannot be read); on Windows no limit, since a section that cannot be
// committed is refused when it is created.
std::uint64_t SharedMemoryRoom();

}  // namespace platform
}  // namespace tqlog

#endif
