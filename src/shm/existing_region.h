// A region that another process created, as a reader opens it: an existing
// object under one name, mapped for reading and for the single-byte module
// stores (for reading only when that is all the object allows), never
// created and never cleared. The region magic must already be
// there; an object that lacks it has not been initialised by its creator,
// and is not taken.
#ifndef TQLOG_SHM_EXISTING_REGION_H
#define TQLOG_SHM_EXISTING_REGION_H

#include <string>
#include <vector>

#include "platform/shared_mapping.h"

namespace tqlog {

class ExistingRegion {
public:
    ExistingRegion() = default;
    ExistingRegion(const ExistingRegion&) = delete;
    ExistingRegion& operator=(const ExistingRegion&) = delete;

    // Opens objectName (see SharedMapping::OpenForReading for owners and for
    // why nothing is waited for) and maps dataSize bytes of data behind the
    // region magic. False, with nothing held, when there is no such object,
    // it is refused, smaller than that, or without the magic.
    bool Open(const std::string& objectName, int dataSize, const std::vector<std::string>& owners);
    // The data behind the region magic; null when not open.
    void* Data() const { return data_; }
    // Whether the object shrank under the view (see SharedMapping::Map).
    bool WasCut() const { return mapping_.WasCut(); }
    // Whether the object was open to this process for reading only (its
    // host shares it with a group): its data must not be written then.
    bool IsReadOnly() const { return mapping_.IsReadOnly(); }
    // Whether it is the ended region of a process that ended without
    // closing it (read-only too).
    bool IsEnded() const { return mapping_.IsEnded(); }
    void Close();

private:
    platform::SharedMapping mapping_;
    void* data_ = nullptr;
};

}  // namespace tqlog

#endif
