// Named mappings backed by the paging file. The kernel keeps the object while
// any process holds a handle and removes it with the last one, so there is
// nothing to sweep.
//
// New objects get a security descriptor that grants full access to the
// creating user, LocalSystem and the Administrators group, and to nobody
// else: logs may hold secrets, and the module table steers the host.
#ifndef _WIN32
#error "shared_mapping_win32.cpp is the Windows implementation of platform/shared_mapping.h"
#endif

#include "platform/shared_mapping.h"

#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>

#include "platform/process_lookup.h"
#include "platform/win32/sid_text_win32.h"

namespace tqlog {
namespace platform {

namespace {

HANDLE AsHandle(std::uintptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// A security descriptor with its DACL and the SIDs it points to, all owned
// here, so it stays valid for the CreateFileMappingA call that uses it.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        if (!ReadTokenUser()) return;
        DWORD sidSize = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, system_, &sidSize)) return;
        sidSize = SECURITY_MAX_SID_SIZE;
        if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_, &sidSize)) return;
        PSID user = reinterpret_cast<TOKEN_USER*>(tokenUser_.data())->User.Sid;
        DWORD aclSize = sizeof(ACL);
        for (PSID sid : {user, static_cast<PSID>(system_), static_cast<PSID>(admins_)}) {
            aclSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        }
        acl_.assign(aclSize, 0);
        PACL acl = reinterpret_cast<PACL>(acl_.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return;
        for (PSID sid : {user, static_cast<PSID>(system_), static_cast<PSID>(admins_)}) {
            if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) return;
        }
        if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return;
        if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return;
        attributes_.nLength = sizeof(attributes_);
        attributes_.lpSecurityDescriptor = &descriptor_;
        attributes_.bInheritHandle = FALSE;
        valid_ = true;
    }

    // Null when the descriptor could not be built: creating then fails
    // rather than falling back to a wider default.
    SECURITY_ATTRIBUTES* Attributes() { return valid_ ? &attributes_ : nullptr; }

private:
    bool ReadTokenUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        bool ok = false;
        if (size > 0) {
            tokenUser_.assign(size, 0);
            ok = GetTokenInformation(token, TokenUser, tokenUser_.data(), size, &size) != FALSE;
        }
        CloseHandle(token);
        return ok;
    }

    std::vector<unsigned char> tokenUser_;
    alignas(8) unsigned char system_[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) unsigned char admins_[SECURITY_MAX_SID_SIZE] = {};
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_ = {};
    SECURITY_ATTRIBUTES attributes_ = {};
    bool valid_ = false;
};

// Whether the mapping's owner is this process's user, or the default owner
// its token gives new objects (the Administrators group for an elevated
// administrator). An owner that cannot be read counts as foreign.
bool OwnedByCurrentUser(HANDLE mapping) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(mapping, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool ours = owner != nullptr && IsCurrentProcessUser(owner);
    LocalFree(descriptor);
    return ours;
}

}  // namespace

SharedMapping::~SharedMapping() {
    Close();
}

bool SharedMapping::Open(const char* objectName, MappingOwner owner) {
    if (owner == MappingOwner::kAnyone) return OpenExisting(objectName, nullptr, false);
    const std::vector<std::string> self = UsersOf(CurrentProcessId());
    return OpenExisting(objectName, &self, false);
}

bool SharedMapping::OpenForReading(const char* objectName, const std::vector<std::string>& owners) {
    return OpenExisting(objectName, owners.empty() ? nullptr : &owners, true);
}

// Windows has no locks on mappings: nothing to wait for. The descriptor
// grants nobody read access alone (no group shares a region on Windows), so
// a mapping is never opened read-only here.
bool SharedMapping::OpenExisting(const char* objectName, const std::vector<std::string>* owners,
                                 bool /*forReading*/) {
    Close();
    if (objectName == nullptr) return false;
    // With READ_CONTROL where the owner is to be read through the handle.
    const DWORD access = FILE_MAP_READ | FILE_MAP_WRITE | (owners != nullptr ? READ_CONTROL : 0);
    HANDLE handle = OpenFileMappingA(access, FALSE, objectName);
    if (handle == nullptr) return false;
    if (owners != nullptr) {
        const std::string owner = ObjectOwnerText(handle);
        bool accepted = false;
        for (const std::string& each : *owners) accepted = accepted || (!owner.empty() && each == owner);
        if (!accepted) {
            CloseHandle(handle);
            return false;
        }
    }
    handle_ = reinterpret_cast<std::uintptr_t>(handle);
    return true;
}

// access has no effect: the object keeps the owner-only descriptor.
bool SharedMapping::Create(const char* objectName, std::size_t size, MappingOwner owner,
                           const MappingAccess& /*access*/) {
    Close();
    if (objectName == nullptr || size == 0) return false;
    OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* attributes = security.Attributes();
    if (attributes == nullptr) return false;
    std::uint64_t wide = size;
    // An existing object of that name is opened (with the size it was
    // created with); that is what the header promises.
    HANDLE handle = CreateFileMappingA(INVALID_HANDLE_VALUE, attributes, PAGE_READWRITE,
                                       static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide),
                                       objectName);
    if (handle == nullptr) return false;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    // An existing object keeps the descriptor its creator gave it.
    if (existed && owner == MappingOwner::kCurrentUser && !OwnedByCurrentUser(handle)) {
        CloseHandle(handle);
        return false;
    }
    handle_ = reinterpret_cast<std::uintptr_t>(handle);
    // A new pagefile-backed section reads as zeros.
    createdFresh_ = !existed;
    return true;
}

void* SharedMapping::Map(std::size_t size) {
    if (handle_ == 0 || view_ != nullptr || size == 0) return nullptr;
    // The kernel refuses a view that reaches past the object.
    void* view = MapViewOfFile(AsHandle(handle_), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (view == nullptr) return nullptr;
    // A backstop on that promise: every byte asked for must lie in the
    // committed pages of this one view.
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT ||
        info.RegionSize < size) {
        UnmapViewOfFile(view);
        return nullptr;
    }
    view_ = view;
    viewSize_ = size;
    return view_;
}

// A section keeps the size it was created with for as long as it exists.
bool SharedMapping::WasCut() const { return false; }

// The section's memory was committed when it was created: no page of it can
// fall short later.
bool SharedMapping::Back(std::size_t offset, std::size_t length) {
    return view_ != nullptr && offset <= viewSize_ && length <= viewSize_ - offset;
}

void SharedMapping::Close() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    view_ = nullptr;
    viewSize_ = 0;
    if (handle_ != 0) CloseHandle(AsHandle(handle_));
    handle_ = 0;
    createdFresh_ = false;
}

// The kernel removes a mapping with its last handle, also at process exit.
void SharedMapping::ReleaseNameIfLastHolder() {}

// A section that cannot be committed is refused by CreateFileMappingA, and
// the caller then runs on a private block: there is nothing to size ahead.
std::uint64_t SharedMemoryRoom() { return ~std::uint64_t{0}; }

}  // namespace platform
}  // namespace tqlog
