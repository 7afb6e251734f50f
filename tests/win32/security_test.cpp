// The rights on a new shared mapping: full access for the creating user,
// LocalSystem and the Administrators group, and nobody else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>
#include <aclapi.h>

#include "platform/shared_mapping.h"

namespace tqlog {
namespace {

// Gives the raw bytes of a TOKEN_USER, or an empty vector on failure. Its User.Sid points into the
// same buffer, so the vector must outlive every use of the SID.
std::vector<unsigned char> CurrentUser() {
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
    DWORD size = 0;
    // Called without a buffer, this fails as intended and only reports the size needed.
    GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        buffer.clear();
    }
    CloseHandle(token);
    return buffer;
}

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    // The vector keeps its full size even for a shorter SID; EqualSid takes the length from the
    // SID itself.
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = SECURITY_MAX_SID_SIZE;
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) sid.clear();
    return sid;
}

TEST(MappingSecurity, OnlyTheUserLocalSystemAndAdministratorsHaveAccess) {
    // The process id keeps test runs going on at the same time from meeting in one mapping.
    const std::string name = "Local\\tqlog_security_" + std::to_string(GetCurrentProcessId());
    platform::SharedMapping mapping;
    ASSERT_TRUE(mapping.Create(name.c_str(), 4096));

    // READ_CONTROL is the right needed to read the security descriptor.
    HANDLE probe = OpenFileMappingA(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(probe, nullptr);
    // dacl will point into descriptor, so descriptor is freed only after the last entry has been
    // checked.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(probe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(probe);
    // A null DACL would grant everyone everything.
    ASSERT_NE(dacl, nullptr);

    std::vector<unsigned char> user = CurrentUser();
    ASSERT_FALSE(user.empty());
    std::vector<unsigned char> system = WellKnownSid(WinLocalSystemSid);
    std::vector<unsigned char> admins = WellKnownSid(WinBuiltinAdministratorsSid);
    ASSERT_FALSE(system.empty());
    ASSERT_FALSE(admins.empty());
    // Entry i of the DACL is compared with expected[i], so the order counts too.
    PSID expected[] = {reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, system.data(),
                       admins.data()};

    // Exactly three entries rules out a further grantee and keeps expected[i] within bounds.
    ASSERT_EQ(dacl->AceCount, 3u);
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        SCOPED_TRACE(i);
        void* raw = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &raw));
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
        // The type is checked first because Mask and SidStart are read by the layout of an
        // access-allowed entry; the SID itself begins at SidStart.
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&ace->SidStart), expected[i]));
        // Generic rights may be stored as given or mapped to the section's rights.
        EXPECT_TRUE(ace->Mask == GENERIC_ALL ||
                    (ace->Mask & SECTION_ALL_ACCESS) == SECTION_ALL_ACCESS)
            << std::hex << ace->Mask;
    }
    LocalFree(descriptor);
}

}  // namespace
}  // namespace tqlog
