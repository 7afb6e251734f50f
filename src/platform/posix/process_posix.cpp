#ifdef _WIN32
#error "process_posix.cpp is the POSIX implementation; build src/platform/win32 on Windows"
#endif

#include "platform/process.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

#include <dlfcn.h>
#include <grp.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

namespace tqlog {
namespace platform {

namespace {

// Any function of the library serves as the address dladdr looks up.
void LibraryAnchor() {}

// gettid() is a system call each time; a record that shows the thread id
// takes it from here. 0 until the thread first asks.
thread_local std::uint32_t t_threadId = 0;

// The forking thread goes on in the child as a thread of another id; the
// child has no other threads, so its value is the only one to forget.
void ForgetThreadIdInChild() { t_threadId = 0; }

std::uint32_t ReadThreadId() {
    static const bool forgetsInChild = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
    static_cast<void>(forgetsInChild);
    t_threadId = static_cast<std::uint32_t>(gettid());
    return t_threadId;
}

}  // namespace

std::uint32_t CurrentThreadId() {
    std::uint32_t id = t_threadId;
    return id != 0 ? id : ReadThreadId();
}

std::string LibraryFilePath() {
    Dl_info info{};
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&LibraryAnchor), &info, reinterpret_cast<void**>(&object),
                RTLD_DL_LINKMAP) == 0) {
        return std::string();
    }
    // Linked into the executable, the library has no file of its own, and
    // dladdr reports argv[0], which need not be a path at all.
    if (object == nullptr || object->l_name == nullptr || object->l_name[0] == '\0') {
        return ExecutableFilePath();
    }
    if (object->l_name[0] == '/') return object->l_name;
    // A library loaded by a relative path: make it absolute while the
    // working directory is most likely still the one it was loaded from.
    char* absolute = realpath(object->l_name, nullptr);
    if (absolute == nullptr) return object->l_name;
    std::string path(absolute);
    std::free(absolute);
    return path;
}

std::string ExecutableFilePath() {
    // The kernel gives at most PATH_MAX bytes; a full buffer would mean a cut
    // path, which is no path at all.
    char buffer[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(buffer)) return std::string();
    return std::string(buffer, static_cast<std::size_t>(length));
}

char PathSeparator() { return '/'; }

bool GroupIdByName(const char* name, std::uint32_t* groupId) {
    if (name == nullptr || *name == '\0' || groupId == nullptr) return false;
    // The entry's strings go into the buffer; a group with many members
    // needs a larger one than the usual 1 kB.
    try {
        std::vector<char> buffer(4096);
        for (;;) {
            group entry {};
            group* found = nullptr;
            int error = getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
            if (error == ERANGE && buffer.size() < (1u << 20)) {
                buffer.resize(buffer.size() * 4);
                continue;
            }
            if (error != 0 || found == nullptr) return false;
            *groupId = static_cast<std::uint32_t>(found->gr_gid);
            return true;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace platform
}  // namespace tqlog
