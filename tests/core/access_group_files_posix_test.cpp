// The configured access group reaches the log files: a host whose
// configuration names a group of its user writes files that group can read,
// and none without the key.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/manager_fixture.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::MakeManager;
using test::TempDir;

TEST(AccessGroupFiles, TheConfiguredGroupMayReadTheLogFiles) {
    // The process's own group: one its user may always give a file.
    const group* own = getgrgid(getegid());
    if (own == nullptr) GTEST_SKIP() << "the process's group has no name";
    const std::string groupName = own->gr_name;
    const gid_t groupId = own->gr_gid;

    for (bool withGroup : {false, true}) {
        SCOPED_TRACE(withGroup ? "access_group=" + groupName : "no access_group");
        TempDir dir;
        const std::string logs = dir.File("logs");
        std::string ini = "[global]\ndefault_appender=3\n";
        if (withGroup) ini += "access_group=" + groupName + "\n";
        ini += "[appender]\nlogdir=" + logs + "\n";
        auto manager = MakeManager(dir, ini.c_str());
        ASSERT_TRUE(manager->Log(0, 2, "f", 1, "a record\n"));
        manager->Shutdown();

        const auto files = test::ListFiles(logs);
        ASSERT_EQ(files.size(), 1u);
        struct stat status {};
        ASSERT_EQ(stat((logs + "/" + files.front()).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, withGroup ? 0640u : 0600u);
        if (withGroup) {
            EXPECT_EQ(status.st_gid, groupId);
        }
    }
}

}  // namespace
}  // namespace tqlog

#endif
