// Where the reader looks for a process's region: under the global name, and
// when what lies there is no region it can use, under the local name of the
// process's session. What it finds under a name it neither waits for nor
// changes.
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "fake_region.h"
#include "reader/reader.h"
#include "shm/region_lookup.h"
#include "shm/shared_mem_region.h"
#include "support/test_files.h"

namespace tqlog {
namespace {

using test::FakePid;
using test::FakeRegion;

constexpr std::int32_t kRing = 4096;
constexpr int kSalt = 5;

std::string GlobalShmName() {
    return "/Global.tqlogbuffer" + FormatProcessId(FakePid(kSalt));
}

// An object under the global name, made byte by byte and held open (with a
// lock of its own when asked) until the end of the scope.
class GlobalObject {
public:
    // size 0: an empty object. A block of kRing behind the region magic,
    // when the magics are asked for.
    GlobalObject(std::size_t size, bool regionMagic, bool blockMagic, short lock) {
        fd_ = shm_open(GlobalShmName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(size)) != 0) return;
        if (size >= 4 + static_cast<std::size_t>(kHeaderSize)) {
            void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            if (view == MAP_FAILED) return;
            auto* bytes = static_cast<unsigned char*>(view);
            if (regionMagic) std::memcpy(bytes, &kRegionMagic, 4);
            auto* block = reinterpret_cast<SHMLOGHEAD*>(bytes + 4);
            if (blockMagic) block->magic = SHMLOGHEAD_MAGIC;
            block->headerSize = kHeaderSize;
            block->ringSize = static_cast<std::int32_t>(size) - 4 - kHeaderSize;
            std::memcpy(block->modules[0].name, "decoy", 6);
            block->moduleCount = 1;
            munmap(view, size);
        }
        struct flock hold {};
        hold.l_type = lock;
        hold.l_whence = SEEK_SET;
        hold.l_len = 1;
        ok_ = fcntl(fd_, F_OFD_SETLK, &hold) == 0;
    }
    ~GlobalObject() {
        if (fd_ < 0) return;
        shm_unlink(GlobalShmName().c_str());
        close(fd_);
    }
    bool Ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

struct GlobalCase {
    const char* what;
    std::size_t size;
    bool regionMagic;
    bool blockMagic;
    short lock;  // F_RDLCK as a holder does; F_WRLCK held for ever
};

TEST(ReaderLookup, AGlobalNameThatHoldsNoUsableRegionIsPassedForTheLocalName) {
    const std::size_t full = 4 + kHeaderSize + kRing;
    const GlobalCase cases[] = {
        {"an empty object", 0, false, false, F_RDLCK},
        {"a mapping too small for the block", 4 + kHeaderSize - 1, true, true, F_RDLCK},
        {"no region magic", full, false, true, F_RDLCK},
        {"no control block", full, true, false, F_RDLCK},
        // A holder that keeps its object locked for itself is not waited for.
        {"locked by its holder", full, true, true, F_WRLCK},
    };
    FakeRegion local(kRing, kSalt, 1700000000, true);
    ASSERT_TRUE(local.Ok());
    local.AddModule("Main");
    local.Append("from the local name");
    for (const GlobalCase& c : cases) {
        SCOPED_TRACE(c.what);
        GlobalObject global(c.size, c.regionMagic, c.blockMagic, c.lock);
        ASSERT_TRUE(global.Ok());
        const std::string before = test::ReadFile("/dev/shm" + GlobalShmName());
        CTQLOGReaderImp reader;
        ASSERT_TRUE(reader.Attach(local.Pid()));
        EXPECT_EQ(reader.GetModuleId("decoy"), 255);
        reader.Rewind();
        char line[1024] = {};
        ASSERT_TRUE(reader.ReadLine(line, 1023));
        EXPECT_NE(std::strstr(line, "] from the local name"), nullptr) << line;
        // Nothing was cleared or written in the object passed over.
        EXPECT_TRUE(test::ReadFile("/dev/shm" + GlobalShmName()) == before);
    }
    // A usable region under the global name comes first.
    FakeRegion global(kRing, kSalt);
    ASSERT_TRUE(global.Ok());
    global.AddModule("Global");
    CTQLOGReaderImp reader;
    ASSERT_TRUE(reader.Attach(global.Pid()));
    EXPECT_EQ(reader.GetModuleId("Global"), 0);
}

TEST(ReaderLookup, WhyNoRegionWasFound) {
    const int pid = FakePid(kSalt + 1);
    EXPECT_EQ(DiagnoseRegion(static_cast<std::uint32_t>(pid)).trouble, RegionTrouble::kMissing);
    // An object of its own (no user can be told for a process that does
    // not run) that holds no region.
    CSharedMemRegion empty(0, (std::string(kRegionBaseName) + FormatProcessId(pid)).c_str(), 64, nullptr);
    ASSERT_NE(empty.GetData(), nullptr);
    CTQLOGReaderImp reader;
    EXPECT_FALSE(reader.Attach(pid));
    RegionDiagnosis diagnosis = DiagnoseRegion(static_cast<std::uint32_t>(pid));
    EXPECT_EQ(diagnosis.trouble, RegionTrouble::kInvalid);
    EXPECT_EQ(diagnosis.holder, "");
}

}  // namespace
}  // namespace tqlog

#endif
